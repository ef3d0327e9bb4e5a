// See TextTable.h.
#include "gateway/shell/TextTable.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "gateway/shell/EmbeddedFile.h"

namespace shell {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  // Lowercases byte by byte in ASCII; the cast to unsigned char keeps bytes above 127 valid for
  // tolower.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Strips only spaces and tabs, the whitespace allowed around header fields and parameters.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A qvalue: "0", "1", "0.5", "1.000"; -1 when malformed.
double ParseQuality(std::string_view text) {
  text = Trim(text);
  // At most five characters, so "1.000" is the longest accepted form.
  if (text.empty() || text.size() > 5 || (text[0] != '0' && text[0] != '1')) return -1;
  if (text.size() == 1) return text[0] - '0';
  if (text[1] != '.') return -1;
  double value = text[0] - '0';
  double scale = 0.1;
  // Each digit adds a power of ten less: "0.75" gives 0 + 7*0.1 + 5*0.01 = 0.75; "1.5" goes above
  // 1 and is refused with -1.
  for (char c : text.substr(2)) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
    value += (c - '0') * scale;
    scale /= 10;
  }
  return value > 1 ? -1 : value;
}

TextTable LoadEmbedded(const std::string& language, const TextTable* fallback) {
  const EmbeddedFile* file = FindEmbeddedFile("texts/" + language + ".json");
  if (!file) throw std::runtime_error("no text table for language " + language);
  return TextTable::Parse(language, file->data, fallback);
}

}  // namespace

TextTable TextTable::Parse(std::string language, std::string_view json, const TextTable* fallback) {
  // Parsing without exceptions returns a discarded value on a syntax error, which is then reported
  // as a runtime_error that names the language.
  nlohmann::json parsed = nlohmann::json::parse(json, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    throw std::runtime_error("text table " + language + " is not a JSON object");
  }
  TextTable table;
  table.language_ = std::move(language);
  table.fallback_ = fallback;
  for (const auto& [key, value] : parsed.items()) {
    // One value that is not a string, such as a number or a nested object, rejects the whole
    // table.
    if (!value.is_string()) throw std::runtime_error("text " + key + " in table " + table.language_ + " is not a string");
    table.texts_[key] = value.get<std::string>();
  }
  return table;
}

const TextTable& TextTable::For(std::string_view language) {
  // English loads first and has no fallback; German falls back to it, and both load once, on the
  // first call.
  static const TextTable english = LoadEmbedded("en", nullptr);
  static const TextTable german = LoadEmbedded("de", &english);
  return language == "de" ? german : english;
}

std::string TextTable::Get(const std::string& key) const {
  if (auto it = texts_.find(key); it != texts_.end()) return it->second;
  // The chain is at most one step deep: the German table asks English, and English falls back to
  // the key itself.
  if (fallback_) return fallback_->Get(key);
  return key;
}

const std::vector<std::string>& AvailableLanguages() {
  static const std::vector<std::string> languages{"en", "de"};
  return languages;
}

std::string ChooseLanguage(std::string_view acceptLanguage) {
  std::string best = "en";
  // Starting at 0 means an entry with q=0 is never chosen, and a tie keeps the earlier entry
  // because only a strictly higher quality replaces it.
  double bestQuality = 0;
  std::size_t start = 0;
  // The "<=" also handles the entry after the last comma; an empty header yields one empty entry,
  // which is skipped.
  while (start <= acceptLanguage.size()) {
    std::size_t end = acceptLanguage.find(',', start);
    if (end == std::string_view::npos) end = acceptLanguage.size();
    std::string_view entry = acceptLanguage.substr(start, end - start);
    start = end + 1;

    std::string_view range = entry.substr(0, entry.find(';'));
    double quality = 1;
    if (std::size_t semi = entry.find(';'); semi != std::string_view::npos) {
      std::string_view params = Trim(entry.substr(semi + 1));
      // Any first parameter other than "q=" gives -1, so that entry is skipped. Example:
      // "de-AT;q=0.8, en;q=0.5" picks "de" at 0.8, and "en" at 0.5 is not higher.
      quality = params.size() > 2 && Lower(params.substr(0, 2)) == "q=" ? ParseQuality(params.substr(2)) : -1;
    }
    std::string primary = Lower(Trim(range).substr(0, Trim(range).find('-')));
    if (primary.empty() || quality <= bestQuality) continue;
    if (primary == "*") {
      best = AvailableLanguages().front();
      bestQuality = quality;
    } else if (std::find(AvailableLanguages().begin(), AvailableLanguages().end(), primary) != AvailableLanguages().end()) {
      best = primary;
      bestQuality = quality;
    }
  }
  return best;
}

std::string LanguageFromLocale(std::string_view locale) {
  // The language is cut at the first "_", ".", "@" or "-": "de_DE.UTF-8" gives "de", and "C" gives
  // "c", which falls to English.
  std::string primary = Lower(locale.substr(0, locale.find_first_of("_.@-")));
  if (std::find(AvailableLanguages().begin(), AvailableLanguages().end(), primary) != AvailableLanguages().end()) {
    return primary;
  }
  return "en";
}

std::string LanguageFromEnvironment() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // The first non-empty variable decides even if its language has no table: LC_ALL="fr_FR" gives
    // English without LANG being read.
    if (value && *value) return LanguageFromLocale(value);
  }
  return "en";
}

}  // namespace shell
