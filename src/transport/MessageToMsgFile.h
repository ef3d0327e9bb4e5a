// The submitted message as an Outlook message file (.msg), without the
// properties a copy must not carry (access rights, plain body, RTF sync).
#pragma once

#include <string>

#include "platform/mapi/MapiInterfaces.h"

namespace pelltrans {

// The file's bytes in `file`; a failure result when the message cannot be
// written as a file.
mapi::HRESULT MessageToMsgFile(mapi::IMessage* message, std::string& file);

}  // namespace pelltrans
