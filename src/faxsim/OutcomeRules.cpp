// Rule file parsing and the call outcome decision.
#include "faxsim/OutcomeRules.h"

#include <fnmatch.h>

#include <sstream>

namespace faxsim {
namespace {

std::string Trim(const std::string& s) {
  // \r is trimmed too, so a rule file with CRLF line ends reads the same.
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

bool ParseCount(const std::string& text, int low, int high, int& out) {
  // At most six digits and no sign keep std::stoi from overflowing; the range is checked
  // afterwards.
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  out = std::stoi(text);
  return out >= low && out <= high;
}

bool ParseDuration(const std::string& text, std::chrono::milliseconds& out) {
  std::string digits = text;
  int scale = 1;
  // "ms" is tested before "s" because it also ends in 's'; the length checks leave at least one
  // character before the suffix. A bare number means milliseconds.
  if (digits.size() > 2 && digits.compare(digits.size() - 2, 2, "ms") == 0) {
    digits.resize(digits.size() - 2);
  } else if (digits.size() > 1 && digits.back() == 's') {
    digits.pop_back();
    scale = 1000;
  }
  int value = 0;
  if (!ParseCount(digits, 0, 600000, value)) return false;
  out = std::chrono::milliseconds(static_cast<int64_t>(value) * scale);
  // Example: "600s" gives 600000 ms, exactly ten minutes, and passes; "601s" gives 601000 ms and
  // fails.
  return out <= std::chrono::minutes(10);
}

}  // namespace

std::optional<OutcomeRules> ParseOutcomeRules(const std::string& text, std::string& error) {
  OutcomeRules rules;
  std::istringstream in(text);
  std::string line;
  int lineNumber = 0;
  while (std::getline(in, line)) {
    ++lineNumber;
    const auto hash = line.find('#');
    // A '#' anywhere starts a comment, so no value can contain one.
    if (hash != std::string::npos) line.resize(hash);
    line = Trim(line);
    if (line.empty()) continue;
    const auto space = line.find_first_of(" \t");
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : Trim(line.substr(space));
    // A key without a value fails here, before the key is looked at, so a lone unknown word is
    // reported as a bad value and not as an unknown rule.
    bool ok = !value.empty();
    if (!ok) {
    } else if (key == "abort") {
      // abort lines add up; any other key given twice keeps its last value.
      rules.abortPatterns.push_back(value);
    } else if (key == "delay-per-page") {
      ok = ParseDuration(value, rules.delayPerPage);
    } else if (key == "busy-rate") {
      std::string percent = value;
      // value is not empty here, so back() is valid; "%" alone leaves an empty string, which
      // ParseCount rejects.
      if (percent.back() == '%') percent.pop_back();
      ok = ParseCount(percent, 0, 100, rules.busyPercent);
    } else if (key == "tries") {
      ok = ParseCount(value, 1, 20, rules.tries);
    } else if (key == "msn") {
      rules.msn = value;
    } else {
      error = "line " + std::to_string(lineNumber) + ": unknown rule \"" + key + "\"";
      return std::nullopt;
    }
    if (!ok) {
      error = "line " + std::to_string(lineNumber) + ": bad value for " + key + ": \"" + value + "\"";
      return std::nullopt;
    }
  }
  return rules;
}

bool CallSimulator::NextAttemptIsBusy() {
  // Attempt n is busy when n * rate / 100 passes a whole number, which spreads
  // the busy attempts evenly and repeatably.
  ++attempts_;
  const uint64_t rate = static_cast<uint64_t>(rules_.busyPercent);
  // Example with rate 25: attempts 1 to 3 give 0 on both sides, attempt 4 gives 1 > 0 and is busy,
  // then 8, 12 and so on. Rate 0 is never busy; rate 100 is always busy.
  return attempts_ * rate / 100 > (attempts_ - 1) * rate / 100;
}

CallOutcome CallSimulator::Decide(const std::string& number, int pages) {
  CallOutcome outcome;
  // Fails with tries 0, and no dial attempt is counted.
  if (number.empty()) {
    outcome.error = "no fax number";
    return outcome;
  }
  for (const auto& pattern : rules_.abortPatterns) {
    // With flags 0, '*' and '?' also match '/'. The first matching pattern aborts after one try
    // and leaves the busy counter untouched.
    if (fnmatch(pattern.c_str(), number.c_str(), 0) == 0) {
      outcome.tries = 1;
      outcome.error = "aborted by rule " + pattern;
      return outcome;
    }
  }
  for (outcome.tries = 1; outcome.tries <= rules_.tries; ++outcome.tries) {
    if (!NextAttemptIsBusy()) {
      outcome.sent = true;
      // Example: a 2 s delay and 3 pages give 6 s; a page count below 1 counts as one page.
      outcome.duration = rules_.delayPerPage * (pages < 1 ? 1 : pages);
      return outcome;
    }
  }
  // The loop leaves tries one past the limit; this sets it back to the number of attempts made.
  outcome.tries = rules_.tries;
  outcome.error = "line busy";
  return outcome;
}

}  // namespace faxsim
