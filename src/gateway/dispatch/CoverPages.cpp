// See CoverPages.h.
#include "gateway/dispatch/CoverPages.h"

#include <strings.h>

#include <algorithm>
#include <filesystem>

#include "gateway/shell/FaxUserRecord.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/SysPaths.h"

namespace dispatch {
namespace {

namespace fs = std::filesystem;

std::string Trim(const std::string& s) {
  // Only spaces are trimmed, not tabs.
  auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

bool IsRtfFile(const fs::directory_entry& entry) {
  std::error_code ec;
  std::string ext = entry.path().extension().string();
  // The file type and extension are checked without throwing; an error makes the entry count as
  // not an RTF file, and ".RTF" matches as well as ".rtf".
  return entry.is_regular_file(ec) && strcasecmp(ext.c_str(), ".rtf") == 0;
}

}  // namespace

void CoverPages::RebuildCoverPageList() {
  names_.clear();
  std::error_code ec;
  // A failing open or increment ends the loop without an error, and the names read so far are
  // kept.
  for (fs::directory_iterator it(directory_, ec), end; !ec && it != end; it.increment(ec)) {
    if (!IsRtfFile(*it)) continue;
    std::string name = it->path().filename().string();
    // Every kept file ends in ".rtf", so a dot is always found; "Letter.v2.rtf" becomes
    // "Letter.v2".
    names_.push_back(name.substr(0, name.find_last_of('.')));
  }
  // The names are sorted by byte value, so capitals come before lower case.
  std::sort(names_.begin(), names_.end());
}

std::string CoverPages::CoverPageForSender(const std::string& sender, const std::vector<std::string>& faxUsers) const {
  for (const std::string& entry : faxUsers) {
    FaxUserRecord user = FaxUserRecord::FromText(entry);
    // Only the stored e-mail is trimmed, and the comparison is case-sensitive. The path is built
    // without checking that the file exists.
    if (Trim(user.email) == sender && !user.frontPage.empty())
      return sys::JoinPath(directory_, user.frontPage + ".rtf");
  }
  return {};
}

std::string CoverPages::CoverPageFromSubject(const std::string& subject) const {
  std::string trimmed = Trim(subject);
  if (trimmed.empty()) return {};
  // The first word runs to the first space; a one-word subject is taken whole.
  std::string word = trimmed.substr(0, trimmed.find(' '));
  for (const std::string& name : names_) {
    // The path uses the subject's spelling, not the listed name's: "LETTER report" matching
    // "letter" gives "LETTER.rtf".
    if (strcasecmp(name.c_str(), word.c_str()) == 0) return sys::JoinPath(directory_, word + ".rtf");
  }
  return {};
}

namespace {

std::string RtfText(const std::string& text) {
  // Example: byte 0xE4 becomes \'e4; a multi-byte UTF-8 character becomes one escape per byte.
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    if (c == '\\' || c == '{' || c == '}') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += ' ';  // a header never needs a control character on a cover page
    } else if (c >= 0x80) {
      out += "\\'";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string FillCoverPageFields(const std::string& rtf, const CoverPageFields& fields) {
  const std::pair<const char*, const std::string*> names[] = {
      {"#sendername#", &fields.senderName}, {"#senderaddress#", &fields.senderAddress},
      {"#faxnumber#", &fields.faxNumber},   {"#date#", &fields.date},
      {"#subject#", &fields.subject}};
  std::string out = rtf;
  for (const auto& [name, value] : names) {
    const std::string marker = name;
    const std::string text = RtfText(*value);
    // The search goes on after the inserted text, so a value that contains its own marker is not
    // replaced again and the loop always ends.
    for (auto at = out.find(marker); at != std::string::npos; at = out.find(marker, at + text.size()))
      out.replace(at, marker.size(), text);
  }
  return out;
}

std::string CoverPageDirectory(const std::string& programDataDir) {
  return sys::JoinPath(programDataDir, "frontpage");
}

int SeedCoverPages(const std::string& installed, const std::string& directory) {
  // If the directory cannot be created, nothing is copied.
  if (!sys::EnsureDirectory(directory)) return 0;
  int copied = 0;
  std::error_code ec;
  for (fs::directory_iterator it(installed, ec), end; !ec && it != end; it.increment(ec)) {
    if (!IsRtfFile(*it)) continue;
    std::string target = sys::JoinPath(directory, it->path().filename().string());
    std::error_code existsEc;
    if (fs::exists(target, existsEc)) continue;
    std::string content;
    // ReadWholeFile reports a failure as a non-empty error code; a file that cannot be read is
    // skipped.
    if (sys::ReadWholeFile(it->path().string(), content)) continue;
    // A file counts only when WriteFileAtomically reports no error; a failed write is skipped
    // without a message.
    if (!sys::WriteFileAtomically(target, content, 0644)) ++copied;
  }
  return copied;
}

}  // namespace dispatch
