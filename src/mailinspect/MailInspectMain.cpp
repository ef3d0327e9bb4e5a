// mailinspect: parses a mail file and prints what the gateway sees in it as
// JSON. Usage: mailinspect [--transport] FILE
#include <cstdio>
#include <cstring>
#include <string>

#include "mail/CMailMessage.h"
#include "mail/MailVariant.h"
#include "mailinspect/MailInspect.h"
#include "platform/sys/AtomicFile.h"

int main(int argc, char** argv) {
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--transport") == 0) {
      SelectMailVariant(MailVariant::Transport);
    } else if (!path && argv[i][0] != '-') {
      path = argv[i];
    } else {
      path = nullptr;
      break;
    }
  }
  if (!path) {
    std::fprintf(stderr, "usage: mailinspect [--transport] FILE\n");
    return 2;
  }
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
