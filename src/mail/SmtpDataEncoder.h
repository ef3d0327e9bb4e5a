// Turns a message text into the bytes sent after DATA (RFC 5321 4.5.2):
// every line end (CR LF, bare LF, a run of CRs with or without LF) becomes
// CR LF, and a line starting with "." gets a second one, so no text can end
// the data early. The result ends with CR LF but not with the final ".".
#pragma once

#include <string>
#include <string_view>

std::string EncodeSmtpData(std::string_view text);
