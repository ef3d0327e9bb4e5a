// See SettingsCheck.h.
#include "gateway/shell/SettingsCheck.h"

#include <unistd.h>

#include <set>

#include "gateway/shell/ClientNetworks.h"
#include "mail/MailSecurity.h"

namespace {

void CheckPort(const char* name, int port, std::vector<std::string>& problems) {
  // Only 1 to 65535 passes; 0 and 70000 are both reported.
  if (port < 1 || port > 65535) problems.push_back(std::string(name) + " " + std::to_string(port) + " is not a TCP port");
}

// Pieces of an entry as the parser splits it (runs of colons count as one).
int PieceCount(const std::string& entry) {
  int pieces = 0;
  for (std::size_t i = 0; i < entry.size(); ++i) {
    // A piece begins at each character that is not a colon and comes first or follows a colon. So
    // "a::b:c" has 3 pieces, ":a" has 1 and "" has 0.
    if (entry[i] != ':' && (i == 0 || entry[i - 1] == ':')) ++pieces;
  }
  return pieces;
}

void CheckFaxUsers(const GatewaySettings& settings, std::vector<std::string>& problems) {
  std::set<std::string> aliases;
  int number = 0;
  for (const std::string& entry : *settings.faxUsers.Snapshot()) {
    ++number;
    FaxUserRecord user = FaxUserRecord::FromText(entry);
    std::string prefix = "Recipients entry " + std::to_string(number) + " (" + user.email + "): ";
    // An entry with seven or more pieces is reported.
    if (PieceCount(entry) > 6) problems.push_back(prefix + "more than six fields; a ':' inside a field shifts the rest");
    // insert returns false for an alias already seen, so only the later users with that alias are
    // reported. An empty alias is never compared.
    if (!user.alias.empty() && !aliases.insert(user.alias).second)
      problems.push_back(prefix + "alias " + user.alias + " is used by an earlier user, whose password wins");
  }
}

void CheckMailSecurity(const GatewaySettings& settings, std::vector<std::string>& problems) {
  MailSecurity mode;
  for (const auto& [name, value] : {std::pair{"POP3Security", settings.pop3Security.Get()},
                                    std::pair{"SMTPSecurity", settings.smtpSecurity.Get()}}) {
    // An empty value is not checked.
    if (!value.empty() && !ParseMailSecurity(value, mode))
      problems.push_back(std::string(name) + " " + value + " is none of none, starttls, tls");
  }
  const std::string caFile = settings.mailCaFile.Get();
  // access() tests read permission for the real user of the checking process.
  if (!caFile.empty() && ::access(caFile.c_str(), R_OK) != 0)
    problems.push_back("MailCAFile " + caFile + " cannot be read");
}

}  // namespace

std::vector<std::string> CheckSettings(const GatewaySettings& settings) {
  std::vector<std::string> problems;
  CheckPort("ProxySMTP", settings.proxySmtp, problems);
  CheckPort("ProxyPOP3", settings.proxyPop3, problems);
  CheckPort("PortSMTP", settings.portSmtp, problems);
  CheckPort("PortPOP3", settings.portPop3, problems);
  // For the two TLS ports, 0 passes without the range check.
  if (settings.proxySmtps != 0) CheckPort("ProxySMTPS", settings.proxySmtps, problems);
  if (settings.proxyPop3s != 0) CheckPort("ProxyPOP3S", settings.proxyPop3s, problems);
  // This fires when exactly one of the two paths is empty.
  if (settings.tlsCertificate.Get().empty() != settings.tlsKey.Get().empty())
    problems.push_back("TlsCertificate and TlsKey must both be set, or both be empty for the self-signed pair");
  // Only the two proxy ports are compared with each other.
  if (settings.proxySmtp == settings.proxyPop3)
    problems.push_back("ProxySMTP and ProxyPOP3 are both " + std::to_string(settings.proxySmtp));
  if (settings.faxSpoolTime < 1) problems.push_back("FaxSpoolTime " + std::to_string(settings.faxSpoolTime) + " must be at least 1");
  if (settings.importSeconds < 0) problems.push_back("Seconds " + std::to_string(settings.importSeconds) + " must not be negative");
  CheckFaxUsers(settings, problems);
  CheckMailSecurity(settings, problems);
  std::string badNetwork;
  // On failure, Parse fills badNetwork with the entry it could not read.
  if (!ClientNetworks::Parse(settings.allowedNetworks.Get(), &badNetwork))
    problems.push_back("AllowedNetworks entry " + badNetwork +
                       " is not an IPv4 network (a.b.c.d/len); only loopback is served");
  if (settings.requireAuth != 0 && settings.requireAuth != 1)
    problems.push_back("RequireAuth " + std::to_string(settings.requireAuth) + " must be 0 or 1");
  int number = 0;
  for (const std::string& entry : settings.extensions.Get()) {
    ++number;
    // Each entry needs a ':'. Entries are numbered from 1 in the report.
    if (entry.find(':') == std::string::npos)
      problems.push_back("Extensions entry " + std::to_string(number) + " (" + entry + ") lacks the ':' before the title pattern");
  }
  return problems;
}
