// mailcompose: builds a mail from a small JSON description the way the
// gateway's builders do (multipart/mixed root, text part, base64
// attachments) and prints the MIME text. Lets people and outside checks see
// exactly what the composer writes.
// Usage: mailcompose [--transport] SPEC.json
#include <cstdio>
#include <cstring>
#include <string>

#include "mail/MailVariant.h"
#include "mailinspect/MailComposeSpec.h"
#include "platform/sys/AtomicFile.h"

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "mailcompose: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--transport") == 0) {
      SelectMailVariant(MailVariant::Transport);
    } else {
      path = argv[i];
    }
  }
  if (!path) {
    std::fprintf(stderr, "usage: mailcompose [--transport] SPEC.json\n");
    return 2;
  }
  std::string specText;
  if (std::error_code error = sys::ReadWholeFile(path, specText)) return Fail(std::string(path) + ": " + error.message());
  std::string mail, error;
  if (!ComposeFromSpec(specText, sys::ReadWholeFile, mail, error)) return Fail(std::string(path) + ": " + error);
  std::fwrite(mail.data(), 1, mail.size(), stdout);
  return 0;
}
