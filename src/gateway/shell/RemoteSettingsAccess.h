// The command line's settings edits while a gateway runs: sent to its web
// interface's settings routes, with the web secret, so the running record
// takes them, checks them as the pages do and saves them. Editing the
// stored settings behind its back would be undone by its next save.
#pragma once

#include <memory>
#include <string>

#include "gateway/shell/SettingsCommand.h"

namespace httplib {
class Client;
}

namespace shell {

class RemoteSettingsAccess : public SettingsAccess {
 public:
  RemoteSettingsAccess(const std::string& address, int port, std::string secret, std::string language);
  ~RemoteSettingsAccess() override;

  std::vector<SettingRow> Values(std::string& error) override;
  std::vector<FaxUserRow> Users(std::string& error) override;
  std::vector<std::string> Extensions(std::string& error) override;
  AccessOutcome Set(const std::string& name, const std::string& value) override;
  AccessOutcome SetExtensions(const std::vector<std::string>& entries) override;
  AccessOutcome AddUser(const FaxUserForm& user) override;
  AccessOutcome ChangeUser(std::size_t index, const std::string& seenEmail, const FaxUserForm& user) override;
  AccessOutcome RemoveUser(std::size_t index, const std::string& seenEmail) override;

 private:
  // The settings document (GET /api/settings) as JSON text, or an error.
  bool Fetch(std::string& body, std::string& error);
  AccessOutcome Post(const std::string& path, const std::string& body);

  std::unique_ptr<httplib::Client> client_;
  std::string where_;
  std::string secret_;
  std::string language_;
};

}  // namespace shell
