// Values of the "MailSpooler" group, replaced whole under a lock.
#include "mail/MailSpoolerSettings.h"

#include <strings.h>

#include <cstdlib>

#include "mail/MxResolver.h"
#include "platform/sys/SysPaths.h"

namespace {
// strtol must use the whole text after optional leading blanks and sign: "25x" and "" fail. `out`
// is left untouched on failure.
bool ParseInt(const std::string& text, int& out) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0') return false;
  out = static_cast<int>(value);
  return true;
}
}  // namespace

MailSpoolerSettings& MailSpoolerSettings::Instance() {
  // A function-local static is built on the first call, and that construction is thread-safe.
  static MailSpoolerSettings settings;
  return settings;
}

bool MailSpoolerSettings::Apply(const std::string& name, const std::string& value) {
  std::string dns;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const char* n = name.c_str();
    if (strcasecmp(n, "Smarthost") == 0) {
      values_.smarthost = value;
    } else if (strcasecmp(n, "Smartport") == 0) {
      // Returning inside the locked block leaves the previous number in place.
      if (!ParseInt(value, values_.smartport)) return false;
    } else if (strcasecmp(n, "ResolveBeforeSmarthost") == 0) {
      if (!ParseInt(value, values_.resolveBeforeSmarthost)) return false;
    } else if (strcasecmp(n, "SpoolDirectory") == 0) {
      values_.spoolDirectory = value;
    } else if (strcasecmp(n, "DNS") == 0) {
      // The DNS value is copied out so the resolver is configured after the lock is released, not
      // while it is held.
      values_.dns = dns = value;
    } else if (strcasecmp(n, "ServerName") == 0) {
      values_.serverName = value;
    } else {
      return false;
    }
  }
  // An empty DNS value is stored but not passed to the resolver.
  if (!dns.empty()) GetMxResolver().Configure(dns);
  return true;
}

MailSpoolerValues MailSpoolerSettings::Values() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return values_;
}

std::string MailSpoolerSettings::SpoolDirectory() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!values_.spoolDirectory.empty()) return values_.spoolDirectory;
  return sys::JoinPath(sys::ApplicationDataDir(), "Harlund/Velkor/MailSpool");
}

void MailSpoolerSettings::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Restores the defaults, including smartport 25 and an empty spool directory, which means the
  // application-data path.
  values_ = MailSpoolerValues{};
}
