// One mail: the envelope fields the rest of the system reads, the ordered
// header list and the body tree. Parse() reads raw mail text (tolerant: it
// never rejects a mail and never throws); Compose() writes the model out
// as MIME text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mail/CDataString.h"
#include "mail/CMailAddress.h"
#include "mail/CMailHeader.h"
#include "mail/CMimePart.h"

class CMailMessage {
 public:
  CMailMessage();
  ~CMailMessage();
  CMailMessage(const CMailMessage&) = delete;
  CMailMessage& operator=(const CMailMessage&) = delete;

  // Parses `text`; with `headersOnly` the body tree stays a text/plain stub.
  // Every body is copied, so `text` may go away afterwards. Never throws:
  // a failure inside the body keeps the parts built so far.
  void Parse(std::string_view text, bool headersOnly = false) noexcept;

  // The whole MIME text: FormatMessageHeaders() and the root part. The view
  // stays valid until the message is changed or destroyed.
  std::string_view Compose();
  // The top-level header block, ending with the empty line.
  std::string FormatMessageHeaders() const;
  // Gives the message its text/plain, iso-8859-1, quoted-printable part (or
  // replaces that part's body). The part is not put into the tree: call
  // AttachTextPart to hang it where the builder wants it.
  CMimePart* SetText(std::string_view text);
  // Moves the part made by SetText below `parent` (or makes it the root
  // when `parent` is null). `textPart` keeps pointing at it.
  void AttachTextPart(CMimePart* parent);

  // Parsing of an embedded message at nesting level `depth`.
  void ParseNested(std::string_view text, int depth) noexcept;

  std::size_t bodyCursor = 0;  // offset of the body in the parsed text
  std::vector<CMailAddress> recipients;
  std::vector<CMailHeader> headers;
  std::vector<CMimePart*> textParts;  // parts the message registered itself; not owning
  std::unique_ptr<CMimePart> root;
  std::string mimeVersion, dateText, transferEncoding;
  uint64_t date = 0;  // FILETIME, 0 while unknown
  std::string subject, messageId, fromName, fromAddress, folderClass;
  CDataString rawHeaders;  // every header line as read, without line ends
  CDataString output;      // the text of the last Compose()
  std::string topType, topSubtype;
  CMimePart* textPart = nullptr;

 private:
  void ParseAt(std::string_view text, bool headersOnly, int depth) noexcept;
  std::size_t ReadHeaderBlock(std::string_view text, CMimePart& fields);
  void ProcessHeader(std::string_view line, CMimePart& fields);
  void TakeDateFromReceived();
  void ReadBodyTree(std::string_view text, CMimePart& fields, int depth);

  std::unique_ptr<CMimePart> detachedTextPart_;  // made by SetText, not yet attached
};

// Splits a To or Cc value into `out` (see the recipient rules in the parser).
void SplitRecipientList(std::string_view value, int32_t kind, std::vector<CMailAddress>& out);
