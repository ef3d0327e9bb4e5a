// Text from outside (mail headers, file names, protocol commands) made safe
// for a log line: every sink that writes a line escapes it here, so no peer
// can start a forged line or drive the terminal of whoever reads the log.
#pragma once

#include <string>
#include <string_view>

// C0 controls and DEL become "\xNN"; the UTF-8 form of a C1 control (C2 80 to
// C2 9F, which some terminals obey like ESC [) becomes "\xC2\xNN". A backslash
// is doubled, so an escaped byte cannot be told apart from text that only
// looks like one. Everything else is kept as it is.
std::string LogSafeText(std::string_view text);
