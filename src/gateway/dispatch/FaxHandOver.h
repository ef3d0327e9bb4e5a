// The hand-over to the fax program: before a document is printed, its fax
// number is written under HKCU "Software\VB and VBA Program Settings",
// key "FRITZ!FAX\PRINT", in a value named after the job's document name.
#pragma once

#include <string>
#include <vector>

namespace dispatch {

// Creates "FRITZ!FAX\PRINT" and "FRITZ!FAX\SERIENBRIEF" if missing.
// Failures are silent (the fax then goes out without a number).
void EnsureHandOverKeys();

// Writes `number` under the document name a job for `path` will carry (the
// extension list's title pattern, else the file name; an empty pattern
// means the PRINT key's default value). True when the value was written.
bool SetFaxNumberForDocument(const std::string& path, const std::string& number,
                             const std::vector<std::string>& extensions);
// Same, with the gateway's extension list.
bool SetFaxNumberForDocument(const std::string& path, const std::string& number);

}  // namespace dispatch
