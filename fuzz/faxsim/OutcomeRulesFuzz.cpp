// faxsim's rule file is written by hand: any text must parse or name its
// bad line, and parsed rules stay in their ranges and decide calls without
// harm.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "faxsim/OutcomeRules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto rules = faxsim::ParseOutcomeRules(text, error);
  if (!rules) {
    if (error.rfind("line ", 0) != 0) std::abort();
    return 0;
  }
  if (rules->busyPercent < 0 || rules->busyPercent > 100 || rules->tries < 1 || rules->tries > 20) std::abort();
  if (rules->delayPerPage.count() < 0) std::abort();
  faxsim::CallSimulator calls(*rules);
  for (const char* number : {"", "0401234", "01901234", "+49 40 1234"}) {
    faxsim::CallOutcome outcome = calls.Decide(number, 3);
    if (outcome.sent == !outcome.error.empty() && outcome.sent) std::abort();
    if (outcome.tries > rules->tries) std::abort();
    if (*number == '\0' && outcome.sent) std::abort();  // an empty number always aborts
  }
  return 0;
}
