// Unique temporary files with a prefix, like the original "fax_XXXX.tmp" names.
#pragma once

#include <string>

namespace sys {

// Creates a new empty file "<dir>/<prefix><unique><suffix>" exclusively and
// returns its path; empty on failure. The unique part is 4 or more upper-case
// hex digits.
std::string CreateUniqueFile(const std::string& dir, const std::string& prefix,
                             const std::string& suffix);

}  // namespace sys
