// See FaxNumbers.h.
#include "gateway/dispatch/FaxNumbers.h"

#include "gateway/shell/GatewaySettings.h"

namespace {

// Copies only the characters of `text` that occur in `allowed`, in their order. An empty `allowed`
// gives an empty result.
std::string KeepOnly(std::string_view text, std::string_view allowed) {
  std::string out;
  for (char c : text)
    if (allowed.find(c) != std::string_view::npos) out.push_back(c);
  return out;
}

void DropPrefix(std::string& number, std::string_view prefix) {
  // Removes `prefix` only at the very start. A number shorter than the prefix never matches, and
  // an empty prefix matches and erases nothing.
  if (number.compare(0, prefix.size(), prefix) == 0) number.erase(0, prefix.size());
}

}  // namespace

std::string FaxNumberFromAddress(std::string_view text, std::string_view countryCode,
                                 std::string_view cityCode) {
  // Only the part before the last '@' counts; text without '@' is used whole.
  if (auto at = text.rfind('@'); at != std::string_view::npos) text = text.substr(0, at);
  std::string number = KeepOnly(text, "+0123456789()");
  // Order matters: the country code goes first, then the area code that followed it. With
  // countryCode "+49" and cityCode "30", "+49(30)1234" keeps all of "+49(30)1234", loses "+49" to
  // give "(30)1234", and loses "(30)" on the third step to give "1234".
  DropPrefix(number, countryCode);
  DropPrefix(number, cityCode);
  DropPrefix(number, "(" + std::string(cityCode) + ")");
  // A '+' still in front means a country code other than the own one, so "+331234" becomes
  // "00331234".
  if (!number.empty() && number[0] == '+') number.replace(0, 1, "00");
  return number;
}

std::string FaxNumberFromAddress(std::string_view text) {
  GatewaySettings& settings = Settings();
  return FaxNumberFromAddress(text, settings.countryCode.Get(), settings.cityCode.Get());
}

std::string CanonicalFaxNumber(std::string_view text) {
  std::string number = KeepOnly(text, "0123456789+");
  // Turns the dialled international prefix back into '+', so "0049301" and "+49301" compare equal.
  if (number.compare(0, 2, "00") == 0) number.replace(0, 2, "+");
  return number;
}
