// Log lines to standard error and the trace channel.
#include "faxsim/FaxsimLog.h"

#include <cstdio>

#include "trace/TraceLine.h"

namespace faxsim {

void LogLine(const std::string& line) {
  std::fprintf(stderr, "faxsim: %s\n", line.c_str());
  std::fflush(stderr);
  TraceLine("faxsim: %s", line.c_str());
}

}  // namespace faxsim
