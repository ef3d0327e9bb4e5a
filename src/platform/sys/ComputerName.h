// The machine's name, as mail greetings and challenges use it.
#pragma once

#include <string>

namespace sys {

// gethostname(), or "localhost" when it fails.
std::string ComputerName();

}  // namespace sys
