// One journal record per line.
#include "faxsim/JournalListing.h"

namespace faxsim {
namespace {

// The backslash is escaped as well, so a written "\n" always stands for LF and the line decodes
// one way only.
void AppendEscaped(std::string& out, const std::string& value) {
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out.push_back(c);
    }
  }
}

}  // namespace

std::string FormatJournalLine(const import::DbfRecord& record, uint32_t index) {
  std::string line = std::to_string(index);
  if (record.IsDeleted()) line += " *";
  for (const auto& field : record.fields) {
    line += '\t';
    line += field.descriptor->name;
    line += '=';
    std::string value = field.value;
    const auto last = value.find_last_not_of(' ');
    // Trailing blanks of the fixed-width value are dropped, a value of only blanks becomes empty,
    // and leading blanks stay. Example: record 3, deleted, with NAME "AB  " gives "3 *\tNAME=AB".
    value.resize(last == std::string::npos ? 0 : last + 1);
    AppendEscaped(line, value);
  }
  return line;
}

}  // namespace faxsim
