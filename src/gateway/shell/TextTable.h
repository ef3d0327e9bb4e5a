// The user-visible texts in German and English, from the tables in
// resources/texts/<language>.json, and the choice of language: the browser's
// Accept-Language for the web page, the locale for the daemon's own lines.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

class TextTable {
 public:
  // The table of `language` ("de" or "en"); an unknown language gets English.
  static const TextTable& For(std::string_view language);

  const std::string& Language() const { return language_; }
  // The text of `key`; the English one when this table lacks it; the key
  // itself when no table has it (a missing text shows, it does not crash).
  std::string Get(const std::string& key) const;
  const std::map<std::string, std::string>& All() const { return texts_; }

  // Parses a table (a flat JSON object of strings); throws std::runtime_error
  // naming the problem.
  static TextTable Parse(std::string language, std::string_view json, const TextTable* fallback);

 private:
  std::string language_;
  std::map<std::string, std::string> texts_;
  const TextTable* fallback_ = nullptr;
};

// The languages with a table, preferred first.
const std::vector<std::string>& AvailableLanguages();

// The best of AvailableLanguages() for an Accept-Language header (RFC 9110,
// section 12.5.4: quality values, "de-AT" matches "de", "*" anything). English
// when nothing matches.
std::string ChooseLanguage(std::string_view acceptLanguage);

// The language of a POSIX locale name as in LC_ALL / LC_MESSAGES / LANG
// ("de_DE.UTF-8" -> "de"); English otherwise.
std::string LanguageFromLocale(std::string_view locale);
// LanguageFromLocale of the first set of LC_ALL, LC_MESSAGES, LANG.
std::string LanguageFromEnvironment();

}  // namespace shell
