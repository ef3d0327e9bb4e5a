// faxsim's log: one line per event on standard error (key=value fields) and
// the same line on the trace channel.
#pragma once

#include <string>

namespace faxsim {

void LogLine(const std::string& line);

}  // namespace faxsim
