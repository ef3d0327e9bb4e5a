// The mail client's commands over the mail store: profiles, the transport
// service and its settings, composing and sending, the status table and the
// folders. Each returns the program's exit code (0 done, 1 failed, 2 usage)
// and writes what the user sees to `out`, problems to `err`.
#pragma once

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace mailclient {

struct ClientContext {
  std::string profile;   // empty: the default profile
  std::string language;  // "de" or "en"
  FILE* in = stdin;      // the terminal the settings form reads
  FILE* out = stdout;
  bool interactive = false;  // the form may be shown at logon
  std::string selfPath;      // this program, to find the plug-in beside it
};

int RunCommand(const std::vector<std::string>& args, ClientContext& context, std::ostream& out, std::ostream& err);
std::string Usage();

}  // namespace mailclient
