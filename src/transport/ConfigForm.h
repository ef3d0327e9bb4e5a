// The configuration dialog as a terminal form: the six fields in the
// dialog's order with their labels and hints (German or English), read-only
// or editable, ended by OK or Cancel.
#pragma once

#include <string>

#include "platform/mapi/MapiSpi.h"
#include "transport/TransportProps.h"

namespace pelltrans {

enum class FormResult { kOk, kCancel };

// Shows `settings` (already with defaults) on `window` and lets the user
// change them. Cancel, or the end of input, leaves `settings` as they were.
// Without a window nothing can be asked: the result is kCancel.
FormResult ShowConfigForm(const mapi::ConsoleWindow* window, TransportSettings& settings, bool readOnly);

// The hint of a control from the text resource ("[IDC_EDIT_SERVER]" ...);
// empty when the section is missing.
std::string HintFor(const std::string& language, const std::string& control);

}  // namespace pelltrans
