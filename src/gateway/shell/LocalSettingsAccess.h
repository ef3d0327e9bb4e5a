// The command line's settings edits when no gateway runs: the settings
// editor over the stored record, loaded and saved in this process. The
// caller holds the instance lock meanwhile, so no gateway starts on the
// old values and later writes them back.
#pragma once

#include <memory>

#include "gateway/shell/SettingsCommand.h"

class GatewaySettings;

namespace shell {

class SettingsEditor;

class LocalSettingsAccess : public SettingsAccess {
 public:
  // `settings` loaded already.
  explicit LocalSettingsAccess(GatewaySettings& settings);
  ~LocalSettingsAccess() override;

  std::vector<SettingRow> Values(std::string& error) override;
  std::vector<FaxUserRow> Users(std::string& error) override;
  std::vector<std::string> Extensions(std::string& error) override;
  AccessOutcome Set(const std::string& name, const std::string& value) override;
  AccessOutcome SetExtensions(const std::vector<std::string>& entries) override;
  AccessOutcome AddUser(const FaxUserForm& user) override;
  AccessOutcome ChangeUser(std::size_t index, const std::string& seenEmail, const FaxUserForm& user) override;
  AccessOutcome RemoveUser(std::size_t index, const std::string& seenEmail) override;

 private:
  std::unique_ptr<SettingsEditor> editor_;
};

}  // namespace shell
