// Reading a part's header fields: the field tokenizer that walks
// `name: value; name=value` items across lines, and the line-wise reader.
#include <utility>

#include "mail/CMimePart.h"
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

// RFC 2231 "charset'language'percent-encoded"; the charset is not used.
std::string DecodeExtendedValue(std::string_view value) {
  std::size_t quotes = value.find("''");
  if (quotes != std::string_view::npos) value.remove_prefix(quotes + 2);
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size() && mailtext::HexValue(value[i + 1]) >= 0 &&
        mailtext::HexValue(value[i + 2]) >= 0) {
      out += static_cast<char>(mailtext::HexValue(value[i + 1]) * 16 + mailtext::HexValue(value[i + 2]));
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out;
}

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
  params.push_back({std::move(fieldName), std::move(value)});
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
  std::size_t end = n;
  while (i < n) {
    std::string itemName, value;
    bool named = false;
    while (i < n && text[i] != ';' && !IsLineEnd(text[i])) {
      char c = text[i++];
      std::string& target = named ? value : itemName;
      if (c == '"') {
        // A quoted stretch is literal; it does not run past its line.
        while (i < n && text[i] != '"' && !IsLineEnd(text[i])) target += text[i++];
        if (i < n && text[i] == '"') ++i;
      } else if (!named && (c == ':' || c == '=')) {
        named = true;
      } else {
        target += c;
      }
    }
    if (!named) std::swap(itemName, value);
    std::string trimmedName = Lower(Trim(itemName));
    std::string trimmedValue(mailtext::TrimRight(TrimLeft(value)));
    if (!trimmedName.empty() && trimmedName.back() == '*') {
      trimmedName.pop_back();
      trimmedValue = DecodeExtendedValue(trimmedValue);
    }
    ApplyField(std::move(trimmedName), std::move(trimmedValue));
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
      rawText.assign(text.substr(0, end));
      return i;
    }
  }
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
