// See HeaderWords.h.
#include "mail/HeaderWords.h"

#include "mail/MailText.h"
#include "mail/TransferCodecs.h"

namespace {

struct EncodedWord {
  std::size_t end = 0;  // offset just past the word
  std::string decoded;
};

// Reads the word starting at s[start] == '=' && s[start+1] == '?'.
// Returns false when it is malformed.
bool ReadEncodedWord(std::string_view s, std::size_t start, EncodedWord& word) {
  // The charset runs to the next "?", and there must be room for the encoding letter and a second
  // "?".
  std::size_t charsetEnd = s.find('?', start + 2);
  if (charsetEnd == std::string_view::npos || charsetEnd + 2 >= s.size()) return false;
  char letter = s[charsetEnd + 1];
  if (s[charsetEnd + 2] != '?') return false;
  std::size_t textStart = charsetEnd + 3;
  std::size_t textEnd = s.find('?', textStart);
  if (textEnd == std::string_view::npos) {
    // With no further "?" the word is taken to run to the end of the text.
    textEnd = s.size();
    word.end = s.size();
  } else if (textEnd + 1 < s.size() && s[textEnd + 1] == '=') {
    word.end = textEnd + 2;
  } else {
    return false;
  }
  std::string_view encoded = s.substr(textStart, textEnd - textStart);
  if (letter == 'B' || letter == 'b') {
    // Base64 text of fewer than 3 characters decodes to nothing.
    word.decoded = encoded.size() < 3 ? std::string() : CBase64Codec::Decode(encoded);
  } else if (letter == 'Q' || letter == 'q') {
    // RFC 2047 4.2: "_" stands for a space in Q words.
    std::string q(encoded);
    for (char& c : q)
      if (c == '_') c = ' ';
    word.decoded = QuotedPrintableDecode(q);
  } else {
    return false;
  }
  return true;
}

bool StartsEncodedWord(std::string_view s, std::size_t i) { return i + 1 < s.size() && s[i] == '=' && s[i + 1] == '?'; }

}  // namespace

void DecodeHeaderWords(std::string& s) {
  // Text without "=?" is left as it is, with no copy.
  if (s.find("=?") == std::string::npos) return;
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    EncodedWord word;
    // Ordinary bytes, and the "=?" of a malformed word, are copied one at a time.
    if (!StartsEncodedWord(s, i) || !ReadEncodedWord(s, i, word)) {
      out += s[i++];
      continue;
    }
    out += word.decoded;
    i = word.end;
    // RFC 2047 6.2: blanks between adjacent encoded words are not displayed;
    // a blank before plain text is.
    std::size_t next = i;
    while (next < s.size() && (s[next] == ' ' || s[next] == '\t' || s[next] == '\r' || s[next] == '\n')) ++next;
    // Blanks are skipped only when the next word reads cleanly. "=?utf-8?Q?a?= =?utf-8?Q?b?="
    // gives "ab", while "=?utf-8?Q?a?= c" gives "a c".
    if (next > i && StartsEncodedWord(s, next)) {
      EncodedWord following;
      if (ReadEncodedWord(s, next, following)) i = next;
    }
  }
  s = std::move(out);
}

// Rewrites in place: each output byte uses at least one input byte, so `out` never passes `in`.
void DecodeLatin1Words(std::string& text) {
  static constexpr std::string_view kMarker = "?iso-8859-1?Q?";
  std::size_t in = 0;
  std::size_t out = 0;
  const std::size_t n = text.size();
  while (in < n) {
    char c = text[in];
    if (c != '=') {
      text[out++] = c;
      ++in;
      continue;
    }
    // Checks that the marker fits after the "=" and matches it ignoring case.
    if (!(n - in - 1 >= kMarker.size() && mailtext::EqualsNoCase(std::string_view(text).substr(in + 1, kMarker.size()), kMarker))) {
      ++in;  // a stray "=" is dropped
      continue;
    }
    in += 1 + kMarker.size();
    while (in < n) {
      // "?=" closes the word. A word without it runs to the end of the text.
      if (text[in] == '?' && in + 1 < n && text[in + 1] == '=') {
        in += 2;
        break;
      }
      // "=XX" becomes its byte, and an "=" without two hex digits becomes a space. "_" is copied
      // unchanged.
      if (text[in] == '=') {
        int hi = in + 2 < n ? mailtext::HexValue(text[in + 1]) : -1;
        int lo = in + 2 < n ? mailtext::HexValue(text[in + 2]) : -1;
        if (hi >= 0 && lo >= 0) {
          text[out++] = static_cast<char>(hi * 16 + lo);
          in += 3;
        } else {
          text[out++] = ' ';
          ++in;
        }
        continue;
      }
      text[out++] = text[in++];
    }
  }
  text.resize(out);
}

std::string EncodeHeaderText(std::string_view text) {
  // Only bytes of 0x80 and above trigger encoding; ASCII text returns unchanged.
  if (!mailtext::HasHighByte(text)) return std::string(text);
  // "?" would end the word early and "_" reads back as a space: escape both.
  std::string word = "=?iso-8859-1?Q?";
  for (char c : QuotedPrintableEncode(text, false)) {
    if (c == '?' || c == '_') {
      word += QuotedPrintableEscape(static_cast<unsigned char>(c));
    } else {
      word += c;
    }
  }
  return word + "?=";
}
