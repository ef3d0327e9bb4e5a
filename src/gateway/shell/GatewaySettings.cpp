// See GatewaySettings.h. Defaults and lookups; loading and saving live in
// GatewaySettingsStore.cpp.
#include "gateway/shell/GatewaySettings.h"

#include "gateway/shell/GatewayIdentity.h"

GatewaySettings::GatewaySettings() : smtpSender(gateway::kGatewayMailbox) {}

std::vector<FaxUserRecord> GatewaySettings::FaxUserRecords() const {
  auto entries = faxUsers.Snapshot();
  std::vector<FaxUserRecord> records;
  records.reserve(entries->size());
  for (const std::string& entry : *entries) records.push_back(FaxUserRecord::FromText(entry));
  return records;
}

bool GatewaySettings::LookupPassword(const std::string& alias, std::string& password) const {
  // An entry without alias (for example a sender added by authorisation)
  // must not let an empty login name in.
  if (alias.empty()) return false;
  auto entries = faxUsers.Snapshot();
  for (const std::string& entry : *entries) {
    FaxUserRecord user = FaxUserRecord::FromText(entry);
    if (user.alias == alias) {
      password = user.password;
      return true;
    }
  }
  return false;
}

GatewaySettings& Settings() {
  static GatewaySettings settings;
  return settings;
}

std::vector<std::string> DefaultExtensions() {
  // The office types the shipped printto.inf converts, under the names their
  // applications give a print job; the first three are the classic defaults.
  return {".doc:Microsoft Word - %s", ".xls:Microsoft Excel - %s", ".pdf:",
          ".docx:Microsoft Word - %s", ".xlsx:Microsoft Excel - %s", ".odt:%s - LibreOffice Writer",
          ".ods:%s - LibreOffice Calc", ".html:%s", ".htm:%s"};
}
