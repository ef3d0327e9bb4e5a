// faxsim's command line: which command, and the settings each one uses.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace faxsim {

struct FaxsimOptions {
  enum class Command { kRun, kReceive, kBurst, kJournal, kCheckConfig, kHelp };
  Command command = Command::kRun;
  std::string printer = "FRITZfax";
  std::string rulesPath;    // empty: the default rule file, if it exists
  bool rulesGiven = false;  // a named rule file must exist
  std::string journalPath;  // empty: DefaultJournalPath()
  std::string msn;          // overrides the rule file's msn
  bool once = false;        // run: handle the waiting jobs, then exit
  // receive and burst:
  std::string from;
  std::string station;
  std::string file;
  // burst:
  long count = 0;     // how many faxes
  bool sent = false;  // finished sent faxes instead of received ones
};

// Parses argv[1..]. nullopt with `error` for an unknown word, a missing
// value or a missing argument.
std::optional<FaxsimOptions> ParseFaxsimOptions(const std::vector<std::string>& args, std::string& error);

// $XDG_CONFIG_HOME/faxsim/rules
std::string DefaultRulesPath();

extern const char* const kFaxsimUsage;

}  // namespace faxsim
