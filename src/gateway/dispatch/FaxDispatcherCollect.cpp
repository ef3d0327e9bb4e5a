// The printable content of a mail: bodies and attachments saved as files in
// the mail's working directory, in the order they will be printed.
#include <cstdio>
#include <cstring>

#include "gateway/dispatch/ExtensionList.h"
#include "gateway/dispatch/FaxDispatcher.h"
#include "gateway/dispatch/FaxDispatcherWork.h"
#include "gateway/dispatch/HtmlToText.h"
#include "gateway/dispatch/SafeFileName.h"
#include "gateway/import/CFaxResponses.h"
#include "mail/CMimePart.h"
#include "mail/HeaderWords.h"
#include "platform/sys/AtomicFile.h"
#include "trace/TraceLine.h"

namespace dispatch {
namespace {

std::string Trim(const std::string& text) {
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::string Hex(unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof(buffer), "%x", value);
  return buffer;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

// A working file that cannot be written (disk full) makes the mail wait. The
// reason names no path, so the administrator hears of a full disk once, not
// once per mail. Nothing is synced: the print queue keeps its own durable
// copy, and after a crash the mail is still in the spool and its next pass
// writes the file again.
void WriteDocument(const std::string& path, const std::string& content, std::string& writeError) {
  std::error_code error = sys::WriteWorkingFile(path, content);
  if (!error) return;
  TraceLine("cannot write %s: %s", path.c_str(), error.message().c_str());
  if (writeError.empty()) writeError = error.message();
}

}  // namespace

void FaxDispatcher::CollectTopLevel(MailWork& work, CMimePart& root, const std::string& topType,
                                    const std::string& topSubtype) {
  if (topType == "multipart") {
    for (auto& child : root.children)
      if (child && !child->subtype.empty()) CollectPart(work, *child);
  } else if (topType == "text" && (topSubtype == "plain" || topSubtype == "html")) {
    CollectPart(work, root);
  }
}

void FaxDispatcher::CollectPart(MailWork& work, CMimePart& part) {
  if (part.name.empty() && !part.filename.empty()) part.name = part.filename;
  if (!part.name.empty()) DecodeLatin1Words(part.name);

  if (part.type == "multipart" && (part.subtype == "related" || part.subtype == "alternative")) {
    for (auto& child : part.children)
      if (child && !child->subtype.empty()) CollectPart(work, *child);
  }
  // The TNEF part itself then goes on as an attachment and normally ends
  // "forbidden"; its content has been reported on already.
  bool tnef = part.type == "application" && part.subtype == "ms-tnef";
  if (tnef) CollectTnef(work, part);
  if (part.name == "message.msg") return CollectOutlookMessage(work, part);
  if (part.type == "text" && part.subtype == "plain") return CollectTextPlain(work, part);
  if (part.type == "text" && part.subtype == "html") return CollectTextHtml(work, part);
  CollectAttachment(work, part, !tnef);
}

void FaxDispatcher::CollectTextPlain(MailWork& work, CMimePart& part) {
  std::string body(part.body.Data(), std::strlen(part.body.Data()));
  if (Trim(body).empty()) return;
  std::string path = work.directory + "/" + std::to_string(work.partCounter++) + "_" + std::to_string(Ticks()) + ".txt";
  bool attached = part.disposition == "attachment";
  work.printList.push_back({path, attached && !part.name.empty() ? part.name : "the text of the message"});
  environment_.faxQueue->Add(work.sender, path);
  if (!attached) mainTextFile_ = path;
  WriteDocument(path, body, work.writeError);
}

void FaxDispatcher::CollectTextHtml(MailWork& work, CMimePart& part) {
  std::string path = work.directory + "/part" + Hex(static_cast<unsigned>(work.partCounter++)) + Hex(Ticks()) + ".html";
  bool inline_ = part.disposition != "attachment";
  work.printList.push_back({path, !inline_ && !part.name.empty() ? part.name : "the HTML text of the message"});
  std::string body(part.body.Data(), std::strlen(part.body.Data()));
  if (Trim(HtmlToText(body)).empty()) {
    work.printList.back().written = false;
    return;
  }
  // Inline images are saved as "cid_<id>" beside the HTML file.
  if (inline_) ReplaceAll(body, "cid:", "cid_");
  WriteDocument(path, body, work.writeError);
  if (inline_) mainHtmlFile_ = path;
}

void FaxDispatcher::CollectAttachment(MailWork& work, CMimePart& part, bool report) {
  if (part.name.empty() && part.contentId.empty()) return;
  std::size_t size = part.body.hasLength ? part.body.Length() : std::strlen(part.body.Data());
  if (size == 0) return;
  std::string display = Trim(part.filename);
  if (display.empty()) display = part.name;
  Activity("printing " + display);
  if (!IsFormatAllowed(display) && part.contentId.empty()) {
    Activity("forbidden " + display);
    if (report) work.report.push_back({display, false, "this type of file is not allowed for faxing"});
    return;
  }
  uint32_t tick = Ticks();
  DecodeLatin1Words(display);
  auto dot = display.rfind('.');
  std::string extension = dot == std::string::npos ? "" : display.substr(dot + 1);
  std::string path = work.directory + "/" + Hex(static_cast<unsigned>(work.partCounter++)) + Hex(tick) + "." +
                     (extension.empty() ? "" : SafeFileNamePiece(extension, 16));
  if (part.disposition != "attachment" && !part.contentId.empty())
    path = work.directory + "/cid_" + SafeFileNamePiece(part.contentId);
  work.printList.push_back({path, display.empty() ? "an image of the message" : display});
  WriteDocument(path, std::string(part.body.Data(), size), work.writeError);
  environment_.faxQueue->Add(work.sender, path);
}

}  // namespace dispatch
