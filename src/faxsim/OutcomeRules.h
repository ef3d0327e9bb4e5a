// How faxsim decides the outcome of a simulated call. Read from a rule file so
// tests get sent and aborted faxes deterministically:
//
//   # comment
//   abort 0190*           numbers matching the shell pattern are aborted
//   delay-per-page 2s     time each page takes (suffix ms or s; default 0)
//   busy-rate 25          percent of dial attempts that find the line busy,
//                         spread evenly (25: every 4th attempt); default 0
//   tries 3               dial attempts before a busy number is given up
//   msn 0401234           own number, written as MYNUMBER of sent faxes
//
// An empty number always aborts.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace faxsim {

struct OutcomeRules {
  std::vector<std::string> abortPatterns;
  std::chrono::milliseconds delayPerPage{0};
  int busyPercent = 0;  // 0..100
  int tries = 1;        // 1..20
  std::string msn;
};

// Parses a rule file's text. nullopt with `error` naming the line when a line
// is not understood.
std::optional<OutcomeRules> ParseOutcomeRules(const std::string& text, std::string& error);

struct CallOutcome {
  bool sent = false;
  std::string error;  // why the call failed, for the ERROR field
  int tries = 0;      // dial attempts made
  std::chrono::milliseconds duration{0};
};

// Applies the rules call after call; the busy spread counts every dial
// attempt since the simulator was made.
class CallSimulator {
 public:
  explicit CallSimulator(OutcomeRules rules) : rules_(std::move(rules)) {}
  CallOutcome Decide(const std::string& number, int pages);
  const OutcomeRules& Rules() const { return rules_; }

 private:
  bool NextAttemptIsBusy();

  OutcomeRules rules_;
  uint64_t attempts_ = 0;
};

}  // namespace faxsim
