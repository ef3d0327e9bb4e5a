// The "MailSpooler" settings group: where spool files live and the defaults
// the SMTP client builders may use. Values arrive by name from the settings
// store; names compare case-insensitively.
#pragma once

#include <mutex>
#include <string>

struct MailSpoolerValues {
  std::string smarthost;
  int smartport = 25;
  int resolveBeforeSmarthost = 0;
  std::string spoolDirectory;  // empty: the default below application data
  std::string dns;             // DNS server for MX lookups, "host" or "host:port"
  std::string serverName;
};

class MailSpoolerSettings {
 public:
  static constexpr const char* kGroupName = "MailSpooler";

  static MailSpoolerSettings& Instance();

  // Takes one stored value; false for an unknown name or a non-numeric
  // integer (the old value is kept). A "DNS" value is handed to the MX resolver.
  bool Apply(const std::string& name, const std::string& value);

  MailSpoolerValues Values() const;
  // The spool directory in use: the setting, else
  // <application data>/Harlund/Velkor/MailSpool.
  std::string SpoolDirectory() const;
  void Reset();

 private:
  mutable std::mutex mutex_;
  MailSpoolerValues values_;
};
