// The multipart kinds: multipart/mixed (and every other multipart subtype)
// and multipart/alternative or /related. Both read their body by walking the
// delimiter lines; they differ in how they write.
#pragma once

#include "mail/CMimePart.h"

class CMimeMultipart : public CMimePart {
 public:
  CMimeMultipart();

  // Each segment between delimiter lines becomes a child, including the
  // text before the first delimiter (the preamble child).
  void ReadBody(std::string_view text, int depth) override;
  void Write(std::string& output, std::string_view parentBoundary, bool withHeaders) const override;
  // Nothing without a boundary; the boundary parameter only with writeOpening.
  std::string FormatHeaders(bool withHeaders) const override;

  // The two parts a multipart/alternative writes; owned elsewhere (normally
  // by `children`). Unused by multipart/mixed.
  CMimePart* firstAlternative = nullptr;
  CMimePart* secondAlternative = nullptr;
  // Set when the reader already skipped the body's opening delimiter line:
  // the first segment is then a body part, not the preamble.
  bool openedByDelimiter = false;

 protected:
  void WriteChildren(std::string& output) const;

 private:
  void ReadSegment(std::string_view segment, int depth, bool isPart);
};

class CMimeAlternative : public CMimeMultipart {
 public:
  CMimeAlternative();
  void Write(std::string& output, std::string_view parentBoundary, bool withHeaders) const override;
};
