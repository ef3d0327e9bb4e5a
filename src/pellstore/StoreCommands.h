// The commands of `pellstore`, the command-line view of profiles and message
// stores. Each command writes human text or, with --json, one JSON document
// to `out`, and problems to `err`; the result is the exit code.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

struct StoreCommandOptions {
  bool json = false;
  std::string profile;  // empty: the default profile
};

int RunStoreCommand(const std::vector<std::string>& args, const StoreCommandOptions& options, std::ostream& out,
                    std::ostream& err);
