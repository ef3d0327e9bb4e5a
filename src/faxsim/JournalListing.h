// A journal record as one text line, for `faxsim journal` and the tests that
// compare it with other dBase readers: the record number, "*" for a deleted
// record, then a tab and NAME=value per field. Backslash, tab, CR and LF in
// values are written as \\, \t, \r and \n so every record stays one line.
#pragma once

#include <cstdint>
#include <string>

#include "gateway/import/DbfTable.h"

namespace faxsim {

std::string FormatJournalLine(const import::DbfRecord& record, uint32_t index);

}  // namespace faxsim
