// See HeaderParams.h.
#include "mail/HeaderParams.h"

#include <algorithm>
#include <map>
#include <optional>

#include "mail/MailText.h"

namespace {

// One "name*N" or "name*N*" piece, holding its raw value until all sections are known.
struct Section {
  unsigned number = 0;
  bool extended = false;
  std::string value;
};

struct NameParts {
  std::string base;
  std::optional<unsigned> section;
  bool extended = false;
};

// "name", "name*", "name*3" or "name*3*"; a mark that is not one of these
// leaves the whole text as the name.
NameParts SplitName(std::string_view name) {
  NameParts parts{std::string(name), std::nullopt, false};
  std::size_t star = name.find('*');
  // A leading "*" ("*x") is no section mark, so the text stays the name.
  if (star == std::string_view::npos || star == 0) return parts;
  std::string_view rest = name.substr(star + 1);
  bool extended = !rest.empty() && rest.back() == '*';
  if (extended) rest.remove_suffix(1);
  if (rest.empty()) {
    if (star + 1 != name.size()) return parts;  // "name**"
    return {std::string(name.substr(0, star)), std::nullopt, true};
  }
  // At most six digits, so stoul cannot overflow. Example: "filename*12*" gives base "filename",
  // section 12, extended.
  if (rest.size() > 6 || !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return parts;
  return {std::string(name.substr(0, star)), static_cast<unsigned>(std::stoul(std::string(rest))), extended};
}

// Sections 0, 1, 2 ... joined up to the first gap; a number given twice keeps
// its first value. Only section 0 carries the charset and language.
std::string JoinSections(std::vector<Section> sections) {
  // The stable sort keeps input order among equal numbers, so the skip below drops every copy of a
  // number after the first.
  std::stable_sort(sections.begin(), sections.end(), [](const Section& a, const Section& b) { return a.number < b.number; });
  std::string value;
  unsigned expected = 0;
  for (const Section& s : sections) {
    if (s.number < expected) continue;
    // A missing number ends the value; later sections are ignored.
    if (s.number != expected) break;
    if (!s.extended) {
      value += s.value;
    } else if (s.number == 0) {
      value += DecodeExtendedValue(s.value);
    } else {
      // Later extended sections carry no charset'language' prefix. The empty "''" gives the prefix
      // strip nothing real to remove, so only the percent-decoding applies.
      value += DecodeExtendedValue("''" + s.value);
    }
    ++expected;
  }
  return value;
}

}  // namespace

std::string DecodeExtendedValue(std::string_view value) {
  // RFC 2231 section 4: charset ' language ' value; both may be empty.
  std::size_t first = value.find('\'');
  if (first != std::string_view::npos) {
    std::size_t second = value.find('\'', first + 1);
    // With only one quote nothing is stripped. Example: "utf-8'en'a%20b" decodes to "a b".
    if (second != std::string_view::npos) value.remove_prefix(second + 1);
  }
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Both hex digits must exist and be valid; a trailing "%4" is copied as it stands.
    int hi = value[i] == '%' && i + 2 < value.size() ? mailtext::HexValue(value[i + 1]) : -1;
    int lo = hi >= 0 ? mailtext::HexValue(value[i + 2]) : -1;
    if (lo >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out;
}

std::vector<HeaderParam> CombineHeaderParams(const std::vector<HeaderParam>& items) {
  std::vector<HeaderParam> out;
  std::map<std::string, std::size_t> sectioned;  // base name -> its index in `out`
  std::map<std::size_t, std::vector<Section>> sections;
  for (const HeaderParam& item : items) {
    NameParts parts = SplitName(item.name);
    if (!parts.section) {
      out.push_back({parts.base, parts.extended ? DecodeExtendedValue(item.value) : item.value});
      continue;
    }
    // The first section of a base reserves its slot in `out` at that position. Later sections join
    // the same slot, whatever their order.
    auto [at, fresh] = sectioned.try_emplace(parts.base, out.size());
    if (fresh) out.push_back({parts.base, {}});
    sections[at->second].push_back({*parts.section, parts.extended, item.value});
  }
  // Sections are joined only after every item is read, so "x*1" may come before "x*0".
  for (auto& [index, list] : sections) out[index].value = JoinSections(std::move(list));
  std::map<std::string, bool> seen;
  for (HeaderParam& param : out)
    if (!param.name.empty()) param.repeated = !seen.emplace(param.name, true).second;
  return out;
}
