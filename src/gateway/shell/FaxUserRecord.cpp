// See FaxUserRecord.h.
#include "gateway/shell/FaxUserRecord.h"

#include <cstdlib>
#include <vector>

namespace {

// An empty field between two colons would vanish in SplitAtColonRuns and shift the later fields
// left; a blank keeps its place and FromText trims it back to empty.
std::string BlankIfEmpty(const std::string& field) { return field.empty() ? " " : field; }

// Only spaces are trimmed, not tabs; a piece of nothing but spaces becomes empty.
std::string TrimBlanks(const std::string& piece) {
  auto first = piece.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  auto last = piece.find_last_not_of(' ');
  return piece.substr(first, last - first + 1);
}

// Leading colons and runs of colons give no empty pieces: "a::b:" yields {"a", "b"}.
std::vector<std::string> SplitAtColonRuns(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t pos = 0;
  while (pos < text.size()) {
    pos = text.find_first_not_of(':', pos);
    if (pos == std::string::npos) break;
    auto end = text.find(':', pos);
    if (end == std::string::npos) end = text.size();
    pieces.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return pieces;
}

}  // namespace

// An email "x@y" with everything else empty and 0 gives "x@y: : : : :0".
std::string FaxUserRecord::ToText() const {
  return BlankIfEmpty(email) + ":" + BlankIfEmpty(msn) + ":" + BlankIfEmpty(frontPage) + ":" +
         BlankIfEmpty(alias) + ":" + BlankIfEmpty(password) + ":" + std::to_string(viaExternalServer);
}

FaxUserRecord FaxUserRecord::FromText(const std::string& text) {
  std::vector<std::string> pieces = SplitAtColonRuns(text);
  // Missing pieces become empty strings; any beyond the sixth are ignored.
  pieces.resize(6);
  FaxUserRecord record;
  record.email = TrimBlanks(pieces[0]);
  record.msn = TrimBlanks(pieces[1]);
  record.frontPage = TrimBlanks(pieces[2]);
  record.alias = TrimBlanks(pieces[3]);
  record.password = TrimBlanks(pieces[4]);
  // Text that is not a number gives 0.
  record.viaExternalServer = static_cast<int32_t>(std::strtol(TrimBlanks(pieces[5]).c_str(), nullptr, 10));
  return record;
}

std::string FaxUserRecord::Problem() const {
  const std::pair<const char*, const std::string*> fields[] = {
      {"e-mail", &email}, {"MSN", &msn}, {"front page", &frontPage}, {"alias", &alias}, {"password", &password}};
  for (const auto& [name, value] : fields) {
    // The length 4 puts the NUL into the set; built from the literal alone, the string would end
    // before it.
    if (value->find_first_of(std::string(":\r\n\0", 4)) != std::string::npos)
      return std::string(name) + " must not contain ':', a line break or NUL";
    // A lone blank is refused too: ToText would write it and FromText trim it to empty.
    if (!value->empty() && (value->front() == ' ' || value->back() == ' '))
      return std::string(name) + " must not begin or end with a blank";
  }
  return {};
}
