// pellstore: look at and change profiles and message stores from the shell.
#include <iostream>
#include <string>
#include <vector>

#include "pellstore/StoreCommands.h"

namespace {

// Printed to stdout for --help and to stderr when no command word is given.
constexpr const char* kUsage =
    "usage: pellstore [--json] [--profile NAME] COMMAND\n"
    "  profiles                          list profiles (* marks the default)\n"
    "  profile-create NAME [STORE-PATH]  new profile with one default store\n"
    "  profile-delete NAME\n"
    "  profile-default NAME              make NAME the default profile\n"
    "  stores                            message stores of the profile\n"
    "  tree                              folder tree of the default store\n"
    "  contents FOLDER [COLUMN...]       a folder's contents table (FOLDER like Inbox or Inbox/Faxes)\n"
    "  show ENTRYID                      one message: properties, recipients, attachments\n"
    "  save-attachment ENTRYID NUM FILE  write an attachment's bytes to FILE\n"
    "  mkdir PARENT NAME                 create folder NAME below PARENT (\"\" for the top)\n";

}  // namespace

int main(int argc, char** argv) {
  StoreCommandOptions options;
  std::vector<std::string> args;
  // Options may appear anywhere among the words; every other word keeps its order in args for the
  // command.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--json") {
      options.json = true;
    } else if (arg == "--profile" && i + 1 < argc) {
      options.profile = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else {
      args.push_back(arg);
    }
  }
  if (args.empty()) {
    std::cerr << kUsage;
    // Exit status 2 marks a missing command, while --help exits with 0.
    return 2;
  }
  // The command's result becomes the exit status.
  return RunStoreCommand(args, options, std::cout, std::cerr);
}
