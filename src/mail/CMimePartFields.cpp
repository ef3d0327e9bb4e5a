// Reading a part's header fields: the field tokenizer that walks
// `name: value; name=value` items across lines, and the line-wise reader.
#include <algorithm>
#include <utility>

#include "mail/CMimePart.h"
#include "mail/HeaderParams.h"
#include "mail/HeaderWords.h"
#include "mail/LineSplitter.h"
#include "mail/MailText.h"
#include "mail/MailVariant.h"

using mailtext::IsBlank;
using mailtext::Lower;
using mailtext::Trim;
using mailtext::TrimLeft;

namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// "%XY" to a byte when both are hex digits, else the "%" becomes a space.
std::string PercentDecode(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      out += value[i];
    } else if (i + 2 < value.size() && mailtext::HexValue(value[i + 1]) >= 0 && mailtext::HexValue(value[i + 2]) >= 0) {
      out += static_cast<char>(mailtext::HexValue(value[i + 1]) * 16 + mailtext::HexValue(value[i + 2]));
      i += 2;
    } else {
      out += ' ';
    }
  }
  return out;
}

std::string Decoded(std::string value) {
  DecodeHeaderWords(value);
  return value;
}

std::pair<std::string, std::string> SplitType(std::string_view value) {
  std::size_t slash = value.find('/');
  if (slash == std::string_view::npos) return {Lower(Trim(value)), {}};
  return {Lower(Trim(value.substr(0, slash))), Lower(Trim(value.substr(slash + 1)))};
}

std::string ContentIdOf(std::string_view value) {
  value = TrimLeft(value);
  if (!value.empty() && value.front() == '<') value.remove_prefix(1);
  return std::string(value.substr(0, value.find('>')));
}

// True when the line starting at `pos` ends the header block.
bool EndsHeaderBlock(std::string_view text, std::size_t pos) {
  bool blanksEnd = CurrentMailVariant() == MailVariant::Transport;
  for (std::size_t i = pos; i < text.size() && !IsLineEnd(text[i]); ++i)
    if (!blanksEnd || (text[i] != ' ' && text[i] != '\t')) return false;
  return true;
}

// A line end followed by a blank folds the field onto the next line
// (RFC 5322 2.2.3): the line end goes, the blank stays. Returns the offset of
// that blank, or npos when the line end is not a fold.
std::size_t FoldedLineStart(std::string_view text, std::size_t i) {
  std::size_t next = SkipLineEnd(text, i);
  if (next >= text.size() || (text[next] != ' ' && text[next] != '\t')) return std::string_view::npos;
  if (EndsHeaderBlock(text, next)) return std::string_view::npos;
  return next;
}

// The quoted string from `i` (just past its opening quote) to its closing
// quote, which may lie on a folded line. A backslash stands for the character
// after it (RFC 5322 quoted-pair). An unterminated quote ends with its line.
std::size_t ReadQuoted(std::string_view text, std::size_t i, std::string& target) {
  const std::size_t n = text.size();
  while (i < n && text[i] != '"') {
    if (IsLineEnd(text[i])) {
      std::size_t folded = FoldedLineStart(text, i);
      if (folded == std::string_view::npos) return i;
      i = folded;
      continue;
    }
    if (text[i] == '\\' && i + 1 < n && !IsLineEnd(text[i + 1])) ++i;
    target += text[i++];
  }
  return i < n ? i + 1 : i;
}

// `value` without the blanks at either end that lie outside [begin, end),
// the stretch that came from quotes.
std::string TrimOutsideQuotes(const std::string& value, std::size_t begin, std::size_t end) {
  if (begin == std::string::npos) return std::string(Trim(value));
  std::size_t first = 0, last = value.size();
  while (first < begin && IsBlank(value[first])) ++first;
  while (last > end && IsBlank(value[last - 1])) --last;
  return value.substr(first, last - first);
}

}  // namespace

void CMimePart::ApplyField(std::string fieldName, std::string value) {
  const bool transport = CurrentMailVariant() == MailVariant::Transport;
  if (fieldName.empty()) {
    if (!value.empty()) std::tie(type, subtype) = SplitType(value);
  } else if (fieldName == "name") {
    name = Decoded(value);
  } else if (fieldName == "filename") {
    filename = Decoded(value);
  } else if (fieldName == "charset") {
    charset = Lower(value);
  } else if (fieldName == "boundary") {
    boundary = value;
  } else if (fieldName == "content-transfer-encoding") {
    transferEncoding = Lower(Trim(value));
  } else if (fieldName == "content-type") {
    std::tie(type, subtype) = SplitType(value);
  } else if (fieldName == "content-id") {
    contentId = ContentIdOf(value);
  } else if (fieldName == "type") {
    std::size_t slash = value.find('/');
    relatedType = value.substr(0, slash);
    relatedSubtype = slash == std::string::npos ? std::string() : value.substr(slash + 1);
  } else if (transport && fieldName == "content-disposition") {
    disposition = value;
  } else if (transport && fieldName == "content-description") {
    description = Decoded(value);
  } else if (transport && fieldName == "content-location") {
    location = Decoded(value);
  }
}

std::size_t CMimePart::ParseFieldList(std::string_view text, bool fromFirstChar) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  // A part that starts with an empty line has no header fields at all; its
  // first line is body text, not a field.
  if (n > 0 && IsLineEnd(text[0])) {
    rawText.clear();
    return SkipLineEnd(text, 0);
  }
  if (n > 0 && IsBlank(text[0])) ++i;
  if (!fromFirstChar) params.push_back({});
  // The items of one header field wait here until the field ends, so that
  // RFC 2231 sections and repeated names are seen together.
  std::vector<HeaderParam> field;
  auto flush = [&] {
    for (HeaderParam& item : CombineHeaderParams(field)) {
      if (!item.repeated) ApplyField(item.name, item.value);
      params.push_back({std::move(item.name), std::move(item.value)});
    }
    field.clear();
  };
  std::size_t end = n;
  while (i < n) {
    std::string itemName, value;
    bool named = false, byColon = false;
    // Blanks inside quotes belong to the value; only those outside are trimmed.
    std::size_t quotedBegin = std::string::npos, quotedEnd = 0;
    while (i < n && text[i] != ';') {
      if (IsLineEnd(text[i])) {
        std::size_t folded = FoldedLineStart(text, i);
        if (folded == std::string_view::npos) break;
        i = folded;
        continue;
      }
      char c = text[i++];
      std::string& target = named ? value : itemName;
      if (c == '"') {
        if (named) quotedBegin = std::min(quotedBegin, value.size());
        i = ReadQuoted(text, i, target);
        if (named) quotedEnd = value.size();
      } else if (!named && (c == ':' || c == '=')) {
        named = true;
        byColon = c == ':';
      } else {
        target += c;
      }
    }
    if (!named) std::swap(itemName, value);
    if (byColon) flush();
    field.push_back({Lower(Trim(itemName)), TrimOutsideQuotes(value, named ? quotedBegin : std::string::npos, quotedEnd)});
    if (i >= n) break;
    if (text[i] == ';') {
      ++i;
      continue;
    }
    i = SkipLineEnd(text, i);
    if (i >= n || EndsHeaderBlock(text, i)) {
      std::size_t lineEnd = i;
      while (lineEnd < n && !IsLineEnd(text[lineEnd])) ++lineEnd;
      end = i;
      i = SkipLineEnd(text, lineEnd);
      flush();
      rawText.assign(text.substr(0, end));
      return i;
    }
  }
  flush();
  rawText.assign(text.substr(0, end));
  return n;
}

std::size_t CMimePart::ReadHeaderLines(std::string_view text) {
  LineSplitter lines(text);
  std::string current;
  while (!lines.AtEnd()) {
    std::string_view line = lines.NextLine();
    if (line.empty()) break;
    if (!IsBlank(line.front()) && line.find(':') != std::string_view::npos) {
      if (!current.empty()) ParseHeaderLine(current);
      current.assign(line);
    } else {
      current += TrimLeft(line);
    }
  }
  if (!current.empty()) ParseHeaderLine(current);
  return lines.Position();
}

void CMimePart::ParseHeaderLine(std::string_view line) {
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string fieldName = Lower(line.substr(0, colon));
  std::string_view value = TrimLeft(line.substr(colon + 1));
  if (fieldName == "content-transfer-encoding") {
    transferEncoding = Lower(Trim(value));
  } else if (fieldName == "content-id") {
    contentId = ContentIdOf(value);
  } else if (fieldName == "content-type") {
    // The tokenizer's own params are kept; it reads "Content-Type" as a name.
    ParseFieldList(line, true);
  } else if (fieldName == "content-disposition") {
    disposition = value;
  } else if (fieldName == "content-description") {
    description = PercentDecode(value);
  } else if (fieldName == "content-location") {
    location = PercentDecode(value);
  }
  params.push_back({fieldName, std::string(value)});
}
