// pellmail: the command-line mail client that loads the transport plug-in.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "mailclient/ClientCommands.h"

// --profile and --lang take the next argument as their value only before the first command word.
// Placed later, or given without a value, they are passed on as arguments. -h or --help anywhere
// prints the usage and exits with 0.
int main(int argc, char** argv) {
  mailclient::ClientContext context;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--profile" || a == "--lang") && i + 1 < argc && args.empty()) {
      (a == "--profile" ? context.profile : context.language) = argv[++i];
      continue;
    }
    if (a == "-h" || a == "--help") {
      std::cout << mailclient::Usage();
      return 0;
    }
    args.push_back(a);
  }
  if (context.language.empty()) {
    const char* lang = std::getenv("LANG");
    // Without --lang, a LANG that starts with "de" selects "de"; any other LANG, or none, selects
    // "en".
    context.language = lang && std::string(lang).rfind("de", 0) == 0 ? "de" : "en";
  }
  context.interactive = ::isatty(0) != 0;
  char self[PATH_MAX];
  // readlink writes no terminating NUL, so the returned length is used. On failure selfPath stays
  // empty.
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) context.selfPath.assign(self, static_cast<size_t>(n));
  return mailclient::RunCommand(args, context, std::cout, std::cerr);
}
