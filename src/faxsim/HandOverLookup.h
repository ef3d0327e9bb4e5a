// The number the gateway announced for a print job: HKCU "Software\VB and VBA
// Program Settings\FRITZ!FAX\PRINT", value named after the job's document
// name; the key's default value when there is no value of that name.
#pragma once

#include <string>

namespace faxsim {

inline constexpr const char* kHandOverKey = "Software\\VB and VBA Program Settings\\FRITZ!FAX\\PRINT";

// The number with surrounding blanks removed; empty when the key or value is
// missing or not a text.
std::string LookupHandOverNumber(const std::string& documentName);
// A hand-over value as a number: surrounding blanks and tabs removed.
std::string TrimBlanks(const std::string& value);

}  // namespace faxsim
