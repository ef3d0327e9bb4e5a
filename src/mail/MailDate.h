// Mail dates (RFC 5322 section 3.3) to and from FILETIME values
// (100-nanosecond units since 1601-01-01 UTC).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// "[Weekday,] day month year hh:mm[:ss] [zone]" to a UTC FILETIME; 0 when
// the text holds no date that can be represented.
uint64_t ParseMailDate(std::string_view text);

// "%s, %2d %s %4d %2d:%2d:%2d GMT" of the UTC calendar fields: numbers are
// padded with spaces, not zeros, as every mail this program wrote has them.
std::string FormatMailDate(uint64_t fileTime);
