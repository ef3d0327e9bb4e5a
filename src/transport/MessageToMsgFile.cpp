// The compound-file writer is not part of this build yet: the call fails
// with its own error, so the message is reported undelivered, never sent
// without the attached message.
#include "transport/MessageToMsgFile.h"

#include "trace/TraceLine.h"

namespace pelltrans {

mapi::HRESULT MessageToMsgFile(mapi::IMessage*, std::string& file) {
  file.clear();
  TraceLine("MessageToMsgFile: writing .msg files is not built");
  return mapi::MAPI_E_NO_SUPPORT;
}

}  // namespace pelltrans
