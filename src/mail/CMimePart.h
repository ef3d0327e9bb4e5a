// One node of a mail's body tree: a leaf part (any type that is not a
// multipart or an embedded message) and the base of the other part kinds.
// Parsing fills the fields from the part's header block and decodes the
// body; writing turns them back into MIME text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mail/CMailHeader.h"
#include "mail/CMimeBody.h"

class CMailMessage;

class CMimePart {
 public:
  CMimePart() = default;
  virtual ~CMimePart() = default;
  CMimePart(const CMimePart&) = delete;
  CMimePart& operator=(const CMimePart&) = delete;

  // Runs every transfer codec's encode step over the body; marks it encoded.
  virtual void Encode();
  // Runs every transfer codec's decode step over the body; marks it decoded.
  virtual void Decode();
  // Reads `name: value; name=value; ...` items of a header block (or of one
  // header line) into the fields and `params`. Returns the offset in `text`
  // where the body begins (after the empty line), or text.size().
  virtual std::size_t ParseFieldList(std::string_view text, bool fromFirstChar);
  // Takes the part's body from `text` (which ends where the part ends).
  // `depth` is the nesting level of this part; see kMaxNestingDepth.
  virtual void ReadBody(std::string_view text, int depth);
  // The line-wise header reader: reads header lines up to an empty line and
  // hands each unfolded one to ParseHeaderLine. Returns the body's offset.
  virtual std::size_t ReadHeaderLines(std::string_view text);
  // Interprets one unfolded `Name: value` line of a part header.
  virtual void ParseHeaderLine(std::string_view line);
  // Appends this part as MIME text.
  virtual void Write(std::string& output, std::string_view parentBoundary, bool withHeaders) const;
  // The part's header block (or, without headers, its opening delimiter).
  virtual std::string FormatHeaders(bool withHeaders) const;

  // Copies every field the parser fills (not children, body or message).
  void CopyFieldsFrom(const CMimePart& other);

  // Parts nested deeper than this are kept as leaves holding their raw text:
  // a hostile mail cannot exhaust the stack or make parsing cost grow with
  // the square of its size. Real mails stay far below it.
  static constexpr int kMaxNestingDepth = 32;

  int32_t valid = 1;
  std::string closingBoundary;  // when set, a leaf writes "--closingBoundary--" after itself
  std::vector<std::unique_ptr<CMimePart>> children;
  std::vector<std::unique_ptr<CMimePart>> extraParts;
  CMailMessage* message = nullptr;
  bool writeOpening = true;  // a multipart writes its first delimiter line itself
  bool encoded = false;
  uint8_t reserved = 0;
  std::string type, subtype, charset, filename, name, boundary, transferEncoding;
  std::string disposition, description, location, contentId;
  std::vector<CMailHeader> params;
  std::string rawText;  // the header text the field list was parsed from
  std::string relatedType, relatedSubtype;
  CMimeBody body;
  std::u16string mapiName;

 protected:
  // The leaf writer's header block, shared by the kinds that write like a leaf.
  std::string FormatLeafHeaders(bool withHeaders, bool withBoundary) const;

 private:
  void ApplyField(std::string name, std::string value);
};
