// String table of the SMTP client and the lookup of its texts.
#include "mail/SendSmtpTexts.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "mail/EmbeddedMailTexts.h"

namespace {
// Ties each enum value to its JSON key and to its ids in the gateway's and the transport's string
// tables.
struct Entry {
  SendSmtpText text;
  const char* key;
  int gatewayId;
  int transportId;
};

constexpr Entry kEntries[] = {
    {SendSmtpText::kErrSend, "IDS_SENDSMTP_ERRSEND", 102, 2},
    {SendSmtpText::kErrorConnect, "IDS_SENDSMTP_ERRORCONNECT", 103, 1},
    {SendSmtpText::kSysAdmin, "IDS_SENDSMTP_SYSADMIN", 104, 3},
    {SendSmtpText::kSysError1, "IDS_SENDSMTP_SYSERROR1", 105, 4},
    {SendSmtpText::kSysError2, "IDS_SENDSMTP_SYSERROR2", 106, 5},
    {SendSmtpText::kSysError3, "IDS_SENDSMTP_SYSERROR3", 107, 6},
    {SendSmtpText::kErrDns, "IDS_SENDSMTP_ERRDNS", 108, 7},
};

// Linear search over the table; a value not listed falls back to the first entry, kErrSend.
const Entry& Find(SendSmtpText text) {
  for (const Entry& e : kEntries)
    if (e.text == text) return e;
  return kEntries[0];
}

using Table = std::map<std::string, std::string, std::less<>>;

// Tables are parsed on first use; a language without a file gets none.
const Table* TableFor(std::string_view language) {
  // Guards the cache; the returned pointers stay valid because inserting into a std::map never
  // moves its existing nodes.
  static std::mutex mutex;
  static std::map<std::string, Table, std::less<>> tables;
  std::lock_guard lock(mutex);
  if (auto it = tables.find(language); it != tables.end()) return &it->second;
  // A missing file is not cached, so the lookup is repeated on every call for that language.
  const auto* file = mail_texts::FindEmbeddedFile("texts/" + std::string(language) + ".json");
  if (!file) return nullptr;
  // The table is created before parsing, so a file that fails to parse is cached as an empty table
  // and still counts as present.
  Table& table = tables[std::string(language)];
  // With exceptions off, invalid JSON yields a discarded value that is not an object, so the table
  // stays empty; non-string values are skipped.
  const nlohmann::json parsed = nlohmann::json::parse(file->data, nullptr, false);
  if (parsed.is_object()) {
    for (const auto& [key, value] : parsed.items())
      if (value.is_string()) table[key] = value.get<std::string>();
  }
  return &table;
}

// Text made only of blanks and line ends becomes empty.
std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}
}  // namespace

const std::vector<SendSmtpText>& AllSendSmtpTexts() {
  // Built once, in the order of kEntries.
  static const std::vector<SendSmtpText> all = [] {
    std::vector<SendSmtpText> out;
    for (const Entry& e : kEntries) out.push_back(e.text);
    return out;
  }();
  return all;
}

int SendSmtpTextId(SendSmtpText text, bool transport) {
  const Entry& e = Find(text);
  return transport ? e.transportId : e.gatewayId;
}

const char* SendSmtpTextKey(SendSmtpText text) { return Find(text).key; }

std::string SendSmtpLanguage() {
  // The first variable that is set and non-empty decides alone: LANG "de_DE.UTF-8" gives "de",
  // while an LC_ALL of "C" gives "c", which has no table and so yields "en" without looking at
  // LANG.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    const std::string_view locale(value);
    std::string primary(locale.substr(0, locale.find_first_of("_.@-")));
    for (char& c : primary) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return !primary.empty() && TableFor(primary) ? primary : "en";
  }
  return "en";
}

std::string FindMailText(std::string_view key, std::string_view language) {
  for (std::string_view name : {language, std::string_view("en")}) {
    if (const Table* table = TableFor(name))
      if (auto it = table->find(key); it != table->end()) return it->second;
  }
  return {};
}

std::string FormatMailText(std::string_view key, const std::vector<std::string>& arguments,
                           std::string_view language) {
  const std::string text = FindMailText(key, language);
  std::string out;
  // Without a text the key stands in: key "IDS_X" with arguments " a ", "" and "b" gives "IDS_X: a
  // - b".
  if (text.empty()) {
    out = key;
    bool first = true;
    for (const std::string& argument : arguments) {
      const std::string value = Trimmed(argument);
      if (value.empty()) continue;
      out += first ? ": " : " - ";
      out += value;
      first = false;
    }
    return out;
  }
  std::size_t next = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Each "%s" takes the next argument; a "%s" with no argument left, or with a blank one, gets
    // the smtp.noDetails text; extra arguments are dropped, and any other "%" is copied as is.
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's') {
      std::string value = next < arguments.size() ? Trimmed(arguments[next]) : std::string();
      ++next;
      if (value.empty()) value = FindMailText("smtp.noDetails", language);
      out += value;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string FormatSendSmtpText(SendSmtpText text, std::initializer_list<std::string> arguments,
                               std::string_view language) {
  // An empty language is resolved here, before the lookup.
  return FormatMailText(Find(text).key, std::vector<std::string>(arguments),
                        language.empty() ? SendSmtpLanguage() : language);
}
