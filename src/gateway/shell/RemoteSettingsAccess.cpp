// See RemoteSettingsAccess.h. The routes' JSON: GET /api/settings gives
// "values", "secrets", "readOnly", "extensions" and "users"; the POSTs answer
// "accepted", "saved", "refusals" [{field, text}] and maybe "error".
#include "gateway/shell/RemoteSettingsAccess.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "gateway/shell/WebAccess.h"
#include "gateway/shell/WebInterface.h"

namespace shell {
namespace {

using nlohmann::json;

// Bytes that are no UTF-8 become U+FFFD, which the gateway then refuses
// beside the field, instead of an exception here.
std::string Dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Gives an empty string when the value is not an object or the member is missing or not a string,
// so callers never throw on a malformed answer.
std::string Text(const json& object, const char* name) {
  return object.is_object() && object.contains(name) && object[name].is_string() ? object[name].get<std::string>()
                                                                                   : std::string();
}

// The password key is added only when the form holds one; otherwise the request carries no
// password member at all.
json UserJson(const FaxUserForm& user) {
  json body = {{"email", user.email}, {"msn", user.msn}, {"frontPage", user.frontPage}, {"alias", user.alias},
               {"viaExternalServer", user.viaExternalServer}};
  if (user.password) body["password"] = *user.password;
  return body;
}

}  // namespace

// Every request carries the secret as a bearer token, the action header set to "cli" and the
// language in Accept-Language. where_ only names the gateway in error messages. Connecting may
// take 5 seconds and each answer 30 seconds.
RemoteSettingsAccess::RemoteSettingsAccess(const std::string& address, int port, std::string secret,
                                           std::string language)
    : client_(std::make_unique<httplib::Client>(WebClientHost(address), port)),
      where_(WebClientHost(address) + ":" + std::to_string(port)), secret_(std::move(secret)),
      language_(std::move(language)) {
  client_->set_connection_timeout(5);
  client_->set_read_timeout(30);
  client_->set_default_headers({{"Authorization", "Bearer " + secret_},
                                {WebInterface::kActionHeader, "cli"},
                                {"Accept-Language", language_}});
}

RemoteSettingsAccess::~RemoteSettingsAccess() = default;

// Values, Users and Extensions each call this, so each one fetches the whole settings document
// anew. Any status other than 200 becomes an error that names the status.
bool RemoteSettingsAccess::Fetch(std::string& body, std::string& error) {
  auto result = client_->Get("/api/settings");
  if (!result) {
    error = "no gateway answers on " + where_ + " (" + httplib::to_string(result.error()) + ")";
    return false;
  }
  if (result->status != 200) {
    error = "the gateway on " + where_ + " refused the settings: HTTP " + std::to_string(result->status);
    return false;
  }
  body = result->body;
  return true;
}

std::vector<SettingRow> RemoteSettingsAccess::Values(std::string& error) {
  std::string body;
  if (!Fetch(body, error)) return {};
  // With exceptions off, text that is not JSON becomes a discarded value, which fails the object
  // test below.
  json document = json::parse(body, nullptr, false);
  std::vector<SettingRow> rows;
  if (!document.is_object()) {
    error = "the gateway on " + where_ + " sent no settings";
    return rows;
  }
  // Each list held in a variable: a range-for over items() of a temporary
  // would walk freed memory.
  const json readOnlyNames = document.value("readOnly", json::array());
  const json values = document.value("values", json::object());
  const json secrets = document.value("secrets", json::object());
  std::vector<std::string> readOnly;
  for (const json& name : readOnlyNames)
    if (name.is_string()) readOnly.push_back(name.get<std::string>());
  auto isReadOnly = [&](const std::string& name) {
    return std::find(readOnly.begin(), readOnly.end(), name) != readOnly.end();
  };
  // Values that are not strings become their JSON text, so 25 shows as "25" and true as "true".
  // Secrets never carry their value, only whether one is set. Both kinds end in one list sorted by
  // name.
  for (const auto& [name, value] : values.items())
    rows.push_back({name, value.is_string() ? value.get<std::string>() : value.dump(), false, true, isReadOnly(name)});
  for (const auto& [name, isSet] : secrets.items())
    rows.push_back({name, "", true, isSet.is_boolean() && isSet.get<bool>(), isReadOnly(name)});
  std::sort(rows.begin(), rows.end(), [](const SettingRow& a, const SettingRow& b) { return a.name < b.name; });
  return rows;
}

std::vector<FaxUserRow> RemoteSettingsAccess::Users(std::string& error) {
  std::string body;
  if (!Fetch(body, error)) return {};
  json document = json::parse(body, nullptr, false);
  std::vector<FaxUserRow> rows;
  // A missing or non-object document gives no users and no error. A user's missing text fields are
  // empty, and a viaExternalServer that is not an integer counts as 0.
  const json users = document.is_object() ? document.value("users", json::array()) : json::array();
  for (const json& user : users) {
    if (!user.is_object()) continue;
    json flag = user.value("viaExternalServer", json(0));
    json passwordSet = user.value("passwordSet", json(false));
    rows.push_back({Text(user, "email"), Text(user, "msn"), Text(user, "frontPage"), Text(user, "alias"),
                    passwordSet.is_boolean() && passwordSet.get<bool>(), flag.is_number_integer() ? flag.get<int>() : 0});
  }
  return rows;
}

std::vector<std::string> RemoteSettingsAccess::Extensions(std::string& error) {
  std::string body;
  if (!Fetch(body, error)) return {};
  json document = json::parse(body, nullptr, false);
  std::vector<std::string> entries;
  const json rows = document.is_object() ? document.value("extensions", json::array()) : json::array();
  // Each row becomes "extension:prefix", the form that SetExtensions splits again; a row without
  // those members gives ":".
  for (const json& row : rows)
    entries.push_back(Text(row, "extension") + ":" + Text(row, "prefix"));
  return entries;
}

AccessOutcome RemoteSettingsAccess::Post(const std::string& path, const std::string& body) {
  AccessOutcome outcome;
  auto result = client_->Post(path.c_str(), body, "application/json");
  if (!result) {
    outcome.error = "no gateway answers on " + where_ + " (" + httplib::to_string(result.error()) + ")";
    return outcome;
  }
  // The status is reported only when the body is not a JSON object. A JSON answer is read whatever
  // its status, and its "error" text, if any, is passed on.
  json answer = json::parse(result->body, nullptr, false);
  if (!answer.is_object()) {
    outcome.error = "the gateway on " + where_ + " refused " + path + ": HTTP " + std::to_string(result->status);
    return outcome;
  }
  json accepted = answer.value("accepted", json(false)), saved = answer.value("saved", json(false));
  outcome.accepted = accepted.is_boolean() && accepted.get<bool>();
  outcome.saved = saved.is_boolean() && saved.get<bool>();
  const json refusals = answer.value("refusals", json::array());
  // Refusals that are not an array count as none; each one becomes "field: text".
  for (const json& refusal : refusals.is_array() ? refusals : json::array())
    outcome.refusals.push_back(Text(refusal, "field") + ": " + Text(refusal, "text"));
  outcome.error = Text(answer, "error");
  return outcome;
}

AccessOutcome RemoteSettingsAccess::Set(const std::string& name, const std::string& value) {
  // The value is always sent as a JSON string, whatever type the setting has.
  return Post("/api/settings", Dump(json{{"values", {{name, value}}}}));
}

AccessOutcome RemoteSettingsAccess::SetExtensions(const std::vector<std::string>& entries) {
  json rows = json::array();
  for (const std::string& entry : entries) {
    // Split at the first colon: "21:0" gives extension "21" and prefix "0", and "a:b:c" gives "a"
    // and "b:c". An entry without a colon is all extension with an empty prefix.
    std::size_t colon = entry.find(':');
    rows.push_back({{"extension", entry.substr(0, colon)},
                    {"prefix", colon == std::string::npos ? "" : entry.substr(colon + 1)}});
  }
  return Post("/api/settings", Dump(json{{"extensions", rows}}));
}

AccessOutcome RemoteSettingsAccess::AddUser(const FaxUserForm& user) {
  return Post("/api/users/add", Dump(json{{"user", UserJson(user)}}));
}

AccessOutcome RemoteSettingsAccess::ChangeUser(std::size_t index, const std::string& seenEmail,
                                               const FaxUserForm& user) {
  // The index is sent together with the email the caller saw at that position.
  return Post("/api/users/change", Dump(json{{"index", index}, {"seenEmail", seenEmail}, {"user", UserJson(user)}}));
}

AccessOutcome RemoteSettingsAccess::RemoveUser(std::size_t index, const std::string& seenEmail) {
  return Post("/api/users/remove", Dump(json{{"index", index}, {"seenEmail", seenEmail}}));
}

}  // namespace shell
