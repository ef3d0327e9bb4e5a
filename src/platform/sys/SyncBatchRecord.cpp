// See SyncBatchRecord.h.
#include "platform/sys/SyncBatchRecord.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace sys {
namespace {

// Every record starts with this line; a parse rejects text whose first line differs.
constexpr const char* kMagic = "pellgate-sync-batch 1";

// Tab separates fields and newline ends a line, so both, plus carriage return and backslash
// itself, become backslash sequences: a tab inside a path is written as backslash and t.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// Inverse of Escape; a trailing lone backslash or an unknown escape fails, which rejects the whole
// record.
bool Unescape(const std::string& text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\': out += '\\'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      default: return false;
    }
  }
  return true;
}

// Always returns at least one field: "a\t\tb" gives "a", "" and "b", and an empty line gives one
// empty field, so fields[0] always exists.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
    fields.push_back(line.substr(start, tab - start));
  fields.push_back(line.substr(start));
  return fields;
}

// Digits only and at most 20 of them, the length of the largest 64-bit value; a larger 20-digit
// number makes strtoull set ERANGE and fails. Signs and spaces that strtoull would accept are
// refused.
bool ParseNumber(const std::string& text, unsigned long long& value) {
  if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  value = std::strtoull(text.c_str(), nullptr, 10);
  return errno == 0;
}

}  // namespace

// Layout: the magic line, then for each unit a "unit" line, its file lines and an optional remove
// line, and finally "end".
std::string FormatSyncBatchRecord(const SyncBatchRecord& record) {
  std::string text = std::string(kMagic) + "\n";
  for (const SyncBatchRecord::Unit& unit : record.units) {
    text += "unit\n";
    for (const SyncBatchRecord::File& file : unit.files)
      text += "file\t" + Escape(file.temp) + "\t" + Escape(file.target) + "\n";
    if (unit.remove)
      text += "remove\t" + Escape(unit.remove->path) + "\t" + std::to_string(unit.remove->inode) + "\t" +
              std::to_string(unit.remove->size) + "\t" + std::to_string(unit.remove->modifiedNs) + "\n";
  }
  return text + "end\n";
}

std::optional<SyncBatchRecord> ParseSyncBatchRecord(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kMagic) return std::nullopt;
  SyncBatchRecord record;
  while (std::getline(in, line)) {
    // Lines after "end" are ignored.
    if (line == "end") return record;
    if (line == "unit") {
      record.units.emplace_back();
      continue;
    }
    std::vector<std::string> fields = SplitTabs(line);
    // A file or remove line before any "unit" line makes the record invalid.
    if (record.units.empty()) return std::nullopt;
    SyncBatchRecord::Unit& unit = record.units.back();
    if (fields[0] == "file" && fields.size() == 3) {
      SyncBatchRecord::File file;
      if (!Unescape(fields[1], file.temp) || !Unescape(fields[2], file.target)) return std::nullopt;
      unit.files.push_back(std::move(file));
    } else if (fields[0] == "remove" && fields.size() == 5 && !unit.remove) {
      SyncBatchRecord::Removal removal;
      if (!Unescape(fields[1], removal.path) || !ParseNumber(fields[2], removal.inode) ||
          !ParseNumber(fields[3], removal.size) || !ParseNumber(fields[4], removal.modifiedNs))
        return std::nullopt;
      unit.remove = std::move(removal);
    } else {
      return std::nullopt;
    }
  }
  // A record cut off before "end" is rejected as a whole, never used in part.
  return std::nullopt;  // cut short: no "end"
}

}  // namespace sys
