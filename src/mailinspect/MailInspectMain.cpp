// mailinspect: parses a mail file and prints what the gateway sees in it as
// JSON. Usage: mailinspect [--transport] FILE
//              mailinspect --outlook FILE [--save-msg OUT] [--extract DIR]
// The second form reads an Outlook .msg file or a TNEF stream (winmail.dat)
// through the mail store and can write what it read as a .msg file, or its
// attachments as files.
#include <cstdio>
#include <cstring>
#include <string>

#include "mail/CMailMessage.h"
#include "mail/MailVariant.h"
#include "mailinspect/MailInspect.h"
#include "mailinspect/MapiInspect.h"
#include "platform/sys/AtomicFile.h"

int main(int argc, char** argv) {
  const char* path = nullptr;
  bool outlook = false;
  std::string saveAs;
  std::string extractTo;
  bool usage = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--transport") == 0) {
      SelectMailVariant(MailVariant::Transport);
    } else if (std::strcmp(argv[i], "--outlook") == 0) {
      outlook = true;
    } else if (std::strcmp(argv[i], "--save-msg") == 0 && i + 1 < argc) {
      saveAs = argv[++i];
    } else if (std::strcmp(argv[i], "--extract") == 0 && i + 1 < argc) {
      extractTo = argv[++i];
    } else if (!path && argv[i][0] != '-') {
      path = argv[i];
    } else {
      usage = true;
    }
  }
  if (!path || usage || ((!saveAs.empty() || !extractTo.empty()) && !outlook)) {
    std::fprintf(stderr,
                 "usage: mailinspect [--transport] FILE\n       mailinspect --outlook FILE [--save-msg OUT] [--extract DIR]\n");
    return 2;
  }
  if (outlook) return InspectMapiFile(path, saveAs, extractTo);
  std::string text;
  if (std::error_code error = sys::ReadWholeFile(path, text)) {
    std::fprintf(stderr, "mailinspect: cannot read %s: %s\n", path, error.message().c_str());
    return 1;
  }
  CMailMessage message;
  message.Parse(text);
  std::puts(InspectMessage(message).dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  return 0;
}
