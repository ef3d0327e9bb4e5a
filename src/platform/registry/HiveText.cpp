// See HiveText.h.
#include "platform/registry/HiveText.h"

#include <cstdio>

namespace reg {
namespace {

// Number of bytes on one output line before AppendHexData breaks a hex value with a trailing
// backslash.
constexpr std::size_t kHexBytesPerLine = 25;

// Returns 0–15 for a hex digit in either case and -1 for anything else. Callers use -1 as their
// stop or error signal.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string HexByte(unsigned char byte) {
  char buffer[3];
  std::snprintf(buffer, sizeof(buffer), "%02x", byte);
  return buffer;
}

// Writes exactly the escape syntax that ReadEscaped reads back. Every other control byte and every
// non-ASCII byte becomes \xHH, so byte 0xE9 becomes "\xe9". With inSection, square brackets are
// also hex-escaped, so a key name cannot close its [section] early.
std::string EscapeBytes(const std::string& bytes, bool inSection) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c >= 0x7f || (inSection && (c == ']' || c == '['))) {
          out += "\\x" + HexByte(c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

// Reads one line at a time and keeps the line number for errors.
class Cursor {
 public:
  explicit Cursor(const std::string& text) : text_(text) {}
  // Splits on '\n' and drops one trailing '\r', so CRLF files parse the same as LF files. A last
  // line without a newline is still returned. A final newline does not produce an extra empty
  // line, because pos_ then reaches the end. The first line is number 1.
  bool NextLine(std::string& line) {
    if (pos_ >= text_.size()) return false;
    std::size_t end = text_.find('\n', pos_);
    if (end == std::string::npos) end = text_.size();
    line = text_.substr(pos_, end - pos_);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pos_ = end + 1;
    ++lineNumber_;
    return true;
  }
  int LineNumber() const { return lineNumber_; }

 private:
  // Holds only a reference, so the text must outlive the Cursor.
  const std::string& text_;
  std::size_t pos_ = 0;
  int lineNumber_ = 0;
};

class LineParser {
 public:
  explicit LineParser(const std::string& line) : line_(line) {}

  bool AtEnd() const { return pos_ >= line_.size(); }
  void SkipBlanks() {
    while (pos_ < line_.size() && (line_[pos_] == ' ' || line_[pos_] == '\t')) ++pos_;
  }
  void SkipDigits() {
    while (pos_ < line_.size() && line_[pos_] >= '0' && line_[pos_] <= '9') ++pos_;
  }
  bool Consume(const std::string& token) {
    if (line_.compare(pos_, token.size(), token) != 0) return false;
    pos_ += token.size();
    return true;
  }
  // `token` must already be lower case, because only the line's side is folded. For example,
  // "DWORD:" matches the token "dword:".
  bool ConsumeNoCase(const std::string& token) {
    if (pos_ + token.size() > line_.size()) return false;
    if (FoldCase(line_.substr(pos_, token.size())) != token) return false;
    pos_ += token.size();
    return true;
  }
  // Unescapes up to the unescaped `terminator`, which is consumed.
  bool ReadEscaped(char terminator, std::string& out, std::string& error) {
    out.clear();
    while (pos_ < line_.size()) {
      char c = line_[pos_++];
      if (c == terminator) return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash as the last character leaves the loop and is reported as a missing terminator.
      if (pos_ >= line_.size()) break;
      char e = line_[pos_++];
      switch (e) {
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case '0': out += '\0'; break;
        // \x takes exactly two digits, so "\x4" followed by a quote is an error.
        case 'x': {
          int high = pos_ < line_.size() ? HexDigit(line_[pos_]) : -1;
          int low = pos_ + 1 < line_.size() ? HexDigit(line_[pos_ + 1]) : -1;
          if (high < 0 || low < 0) {
            error = "\\x needs two hex digits";
            return false;
          }
          out += static_cast<char>(high * 16 + low);
          pos_ += 2;
          break;
        }
        default:
          error = std::string("unknown escape \\") + e;
          return false;
      }
    }
    error = std::string("missing closing ") + terminator;
    return false;
  }
  // Reads at most 8 digits and fails if another hex digit follows. So "dword:123456789" is
  // rejected rather than truncated, and 8 digits always fit in 32 bits. No digits at all also
  // fails.
  bool ReadHexNumber(uint32_t& number) {
    std::size_t start = pos_;
    uint64_t value = 0;
    while (pos_ < line_.size() && HexDigit(line_[pos_]) >= 0 && pos_ - start < 8) {
      value = value * 16 + static_cast<uint64_t>(HexDigit(line_[pos_]));
      ++pos_;
    }
    number = static_cast<uint32_t>(value);
    return pos_ > start && (pos_ >= line_.size() || HexDigit(line_[pos_]) < 0);
  }
  // Comma-separated hex bytes; sets `continues` when the line ends in '\'.
  bool ReadHexBytes(std::string& out, bool& continues, std::string& error) {
    continues = false;
    for (;;) {
      SkipBlanks();
      if (AtEnd()) return true;
      // A backslash must be the last non-blank character, and only then does the value continue on
      // the next line.
      if (Consume("\\")) {
        SkipBlanks();
        continues = AtEnd();
        if (!continues) error = "text after '\\'";
        return continues;
      }
      // Each byte is exactly two digits, so "a,b" fails.
      int high = HexDigit(line_[pos_]);
      int low = pos_ + 1 < line_.size() ? HexDigit(line_[pos_ + 1]) : -1;
      if (high < 0 || low < 0) {
        error = "expected two hex digits";
        return false;
      }
      out += static_cast<char>(high * 16 + low);
      pos_ += 2;
      SkipBlanks();
      if (AtEnd()) return true;
      // After a byte, either a comma or a backslash may follow; the backslash is consumed on the
      // next pass. So both "1f,a0,\" and "1f\" continue, and a trailing comma as in "1f," is
      // accepted.
      if (!Consume(",") && line_[pos_] != '\\') {
        error = "expected ',' between hex bytes";
        return false;
      }
    }
  }

 private:
  // Holds only a reference, so the line must outlive the parser.
  const std::string& line_;
  std::size_t pos_ = 0;
};

// `current` points at the key of the last [section] and stays null until the first one is read.
// The pointer stays valid while further keys are added, because std::map does not move its nodes
// on insertion.
struct HiveParser {
  Cursor cursor;
  HiveData hive;
  KeyData* current = nullptr;
  ParseError error;

  explicit HiveParser(const std::string& text) : cursor(text) {}

  bool Fail(const std::string& message) {
    error = {cursor.LineNumber(), message};
    return false;
  }

  // Called after '['. The name is unescaped up to the first unescaped ']', so "\\\\" in the file
  // becomes one '\' separator before normalization. A later section for the same key, in any case,
  // resumes that key, because Ensure returns the existing one.
  bool ParseSection(LineParser& p) {
    std::string path, problem;
    if (!p.ReadEscaped(']', path, problem)) return Fail("key name: " + problem);
    // Wine writes a modification time after the name; it carries no meaning here.
    p.SkipBlanks();
    p.SkipDigits();
    p.SkipBlanks();
    if (!p.AtEnd()) return Fail("text after the key name");
    std::string normalized;
    if (HiveData::NormalizePath(path, normalized) != Status::kOk) return Fail("bad key path");
    current = &hive.Ensure(normalized);
    return true;
  }

  bool ParseData(LineParser& p, Value& value) {
    std::string problem;
    if (p.Consume("\"")) {
      value.type = kRegSz;
      if (!p.ReadEscaped('"', value.data, problem)) return Fail(problem);
      // The file omits the terminating NUL of a string value, and it is stored here so the data
      // bytes end in NUL.
      value.data += '\0';
      return true;
    }
    if (p.ConsumeNoCase("str(")) {
      if (!p.ReadHexNumber(value.type) || !p.Consume("):\"")) return Fail("expected str(N):\"");
      if (!p.ReadEscaped('"', value.data, problem)) return Fail(problem);
      value.data += '\0';
      return true;
    }
    if (p.ConsumeNoCase("dword:")) {
      uint32_t number;
      if (!p.ReadHexNumber(number)) return Fail("dword needs up to 8 hex digits");
      value.type = kRegDword;
      value.data = EncodeDword(number);
      return true;
    }
    if (p.ConsumeNoCase("hex(")) {
      // The type number N is read as hex, like the digits of a dword.
      if (!p.ReadHexNumber(value.type) || !p.Consume("):")) return Fail("expected hex(N):");
    } else if (p.ConsumeNoCase("hex:")) {
      value.type = kRegBinary;
    } else {
      return Fail("unknown value type");
    }
    return ParseHexContinued(p, value.data);
  }

  // Continuation lines get a fresh LineParser and append to the same data. A comment or blank line
  // is not skipped inside a continuation; it ends the value or fails. The cursor advances, so
  // error line numbers point at the continuation line.
  bool ParseHexContinued(LineParser& first, std::string& data) {
    bool continues = false;
    std::string problem;
    if (!first.ReadHexBytes(data, continues, problem)) return Fail(problem);
    std::string next;
    while (continues) {
      if (!cursor.NextLine(next)) return Fail("hex data continues past the end of the file");
      LineParser p(next);
      if (!p.ReadHexBytes(data, continues, problem)) return Fail(problem);
    }
    return true;
  }

  // "@" is the default value, with an empty name. A later line with the same name replaces the
  // earlier one in place through SetValue, so a duplicate keeps the first position and takes the
  // last data.
  bool ParseValue(LineParser& p) {
    if (current == nullptr) return Fail("value before the first [key]");
    Value value;
    std::string problem;
    if (p.Consume("@")) {
      value.name.clear();
    } else if (!p.Consume("\"") || !p.ReadEscaped('"', value.name, problem)) {
      return Fail(problem.empty() ? "expected \"name\" or @" : "value name: " + problem);
    }
    p.SkipBlanks();
    if (!p.Consume("=")) return Fail("expected '=' after the value name");
    p.SkipBlanks();
    if (!ParseData(p, value)) return false;
    p.SkipBlanks();
    if (!p.AtEnd()) return Fail("text after the value");
    HiveData::SetValue(*current, std::move(value));
    return true;
  }

  bool Run() {
    std::string line;
    while (cursor.NextLine(line)) {
      LineParser p(line);
      p.SkipBlanks();
      if (p.AtEnd() || p.Consume(";") || p.Consume("#")) continue;
      if (cursor.LineNumber() == 1 && p.Consume(kHiveHeader)) continue;
      bool ok = p.Consume("[") ? ParseSection(p) : ParseValue(p);
      if (!ok) return false;
    }
    return true;
  }
};

// Writes lowercase bytes separated by commas. After every 25th byte that is not the last, it
// writes a backslash, a newline and a two-space indent, which ReadHexBytes reads back as a
// continuation. For example, 26 bytes give 25 bytes on the first line and 1 on the second.
void AppendHexData(std::string& out, const std::string& data) {
  for (std::size_t i = 0; i < data.size(); ++i) {
    out += HexByte(static_cast<unsigned char>(data[i]));
    if (i + 1 < data.size()) {
      out += ',';
      if ((i + 1) % kHexBytesPerLine == 0) out += "\\\n  ";
    }
  }
}

bool EndsWithNul(const std::string& data) { return !data.empty() && data.back() == '\0'; }

// Picks the most readable form that parses back to the same type and bytes. Quotes are used only
// for REG_SZ data ending in NUL, and str() only for expand and multi strings ending in NUL. dword:
// is used only for exactly 4 bytes. Anything else, such as REG_SZ data without its NUL, is written
// as hex or hex(N).
void AppendData(std::string& out, const Value& value) {
  const std::string& data = value.data;
  if (value.type == kRegSz && EndsWithNul(data)) {
    out += '"' + EscapeBytes(data.substr(0, data.size() - 1), false) + '"';
  } else if ((value.type == kRegExpandSz || value.type == kRegMultiSz) && EndsWithNul(data)) {
    out += "str(" + std::to_string(value.type) + "):\"" + EscapeBytes(data.substr(0, data.size() - 1), false) + '"';
  } else if (value.type == kRegDword && data.size() == 4) {
    uint32_t number = 0;
    // data[3] is the most significant byte, so bytes 0a 00 00 00 are written as dword:0000000a.
    for (int i = 3; i >= 0; --i) number = (number << 8) | static_cast<unsigned char>(data[i]);
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "dword:%08x", number);
    out += buffer;
  } else {
    if (value.type == kRegBinary) {
      out += "hex:";
    } else {
      char buffer[24];
      std::snprintf(buffer, sizeof(buffer), "hex(%x):", value.type);
      out += buffer;
    }
    AppendHexData(out, data);
  }
}

}  // namespace

// The parser builds its own HiveData, so `hive` is assigned only after the whole text has parsed.
bool ParseHiveText(const std::string& text, HiveData& hive, ParseError& error) {
  HiveParser parser(text);
  if (!parser.Run()) {
    error = parser.error;
    return false;
  }
  hive = std::move(parser.hive);
  return true;
}

std::string FormatValueLine(const Value& value) {
  std::string out = value.name.empty() ? "@" : '"' + EscapeBytes(value.name, false) + '"';
  out += '=';
  AppendData(out, value);
  return out;
}

// Keys are written in the map's order of folded paths, so output is sorted case-insensitively and
// a parent comes before its subkeys. The root is written only when it has values. Other keys
// without values are still written as bare sections, so they survive a reload.
std::string FormatHiveText(const HiveData& hive) {
  std::string out = std::string(kHiveHeader) + "\n";
  out += ";; Edit with pellreg, or by hand while no pellgate program runs.\n";
  for (const auto& [folded, key] : hive.Keys()) {
    if (key.path.empty() && key.values.empty()) continue;
    out += "\n[" + EscapeBytes(key.path, true) + "]\n";
    for (const Value& value : key.values) out += FormatValueLine(value) + '\n';
  }
  return out;
}

}  // namespace reg
