// See PrinterInfo.h.
#include "platform/print/PrinterInfo.h"

#include <cctype>
#include <charconv>
#include <sstream>

namespace print {
namespace {

struct NamedPaper {
  const char* name;
  PaperSize size;
};
// Sizes are in tenths of a millimetre. The first entry, A4, is the fallback size for an unknown
// paper name.
constexpr NamedPaper kPapers[] = {
    {"A4", {2100, 2970}},
    {"Letter", {2159, 2794}},
    {"Legal", {2159, 3556}},
};

// Compares byte by byte without regard to case, and lengths must match: "a4" matches "A4", but "A4
// " does not.
bool EqualsNoCase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return i == a.size() && !b[i];
}

std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Letter width at 300 dpi: 2159 * 300 / 254 = 2550 pixels exactly.
int PixelsFor(int tenthMm, int dpi) {
  // tenth-mm * dpi / 254, rounded down: 210 mm at 600 dpi gives 4960.
  return static_cast<int>(static_cast<long long>(tenthMm) * dpi / 254);
}

}  // namespace

std::optional<PaperSize> LookupPaper(const std::string& paper) {
  for (const auto& p : kPapers) {
    if (EqualsNoCase(paper, p.name)) return p.size;
  }
  return std::nullopt;
}

// An unknown paper name gives the A4 size instead of an error.
int PrinterInfo::PageWidthPixels() const {
  auto size = LookupPaper(paper).value_or(kPapers[0].size);
  return PixelsFor(size.widthTenthMm, dpi);
}

int PrinterInfo::PageHeightPixels() const {
  auto size = LookupPaper(paper).value_or(kPapers[0].size);
  return PixelsFor(size.heightTenthMm, dpi);
}

// Values are written as they are, with no escaping. The arrival-key line is left out when the key
// is empty.
std::string FormatPrinterSettings(const PrinterInfo& info) {
  std::ostringstream out;
  out << "driver=" << info.driverName << "\n"
      << "port=" << info.portName << "\n"
      << "resolution=" << info.dpi << "\n"
      << "paper=" << info.paper << "\n";
  if (!info.arrivalKey.empty()) out << "arrival-key=" << info.arrivalKey << "\n";
  return out.str();
}

// Each line is trimmed, and blank lines and lines starting with '#' are skipped. Only the first
// problem is reported, with a line number counted from 1. Later lines are still read, and a
// repeated key keeps its last good value. The paper name is stored as written, so "letter" stays
// lowercase.
PrinterInfo ParsePrinterSettings(const std::string& name, const std::string& text, std::string* error) {
  PrinterInfo info;
  info.name = name;
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  auto fail = [&](const std::string& why) {
    if (error && error->empty()) *error = "line " + std::to_string(lineNo) + ": " + why;
  };
  while (std::getline(in, line)) {
    ++lineNo;
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) {
      fail("no '=' in \"" + line + "\"");
      continue;
    }
    std::string key = Trim(line.substr(0, eq));
    std::string value = Trim(line.substr(eq + 1));
    if (key == "driver") {
      info.driverName = value;
    } else if (key == "port") {
      info.portName = value;
    } else if (key == "resolution") {
      int dpi = 0;
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), dpi);
      // The value must be a whole decimal number from 72 to 4800. "600dpi" fails on its trailing
      // text, and "50" fails on the range.
      if (ec != std::errc() || p != value.data() + value.size() || dpi < 72 || dpi > 4800)
        fail("bad resolution \"" + value + "\"");
      else
        info.dpi = dpi;
    } else if (key == "arrival-key") {
      info.arrivalKey = value;
    } else if (key == "paper") {
      if (LookupPaper(value))
        info.paper = value;
      else
        fail("unknown paper \"" + value + "\"");
    }
  }
  return info;
}

// Checks run in order, and the first one that fails gives the reason. The 200-character limit
// counts bytes of the name.
std::string ValidatePrinterInfo(const PrinterInfo& info) {
  if (info.name.empty()) return "the printer name is empty";
  if (info.name == "." || info.name == ".." || info.name.find('/') != std::string::npos ||
      info.name.find('\0') != std::string::npos)
    return "the printer name \"" + info.name + "\" cannot be a directory name";
  if (info.name.size() > 200) return "the printer name is longer than 200 characters";
  if (info.dpi < 72 || info.dpi > 4800) return "resolution must be 72 to 4800 dpi";
  if (!LookupPaper(info.paper)) return "unknown paper \"" + info.paper + "\"";
  // Driver, port and paper are checked for line feeds and carriage returns.
  for (const std::string* s : {&info.driverName, &info.portName, &info.paper}) {
    if (s->find('\n') != std::string::npos || s->find('\r') != std::string::npos)
      return "settings must not contain line breaks";
  }
  return {};
}

}  // namespace print
