// See FaxRecordText.h.
#include "gateway/import/FaxRecordText.h"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace import {

std::string TrimBoth(const std::string& text) {
  auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  // Blanks and tabs are cut at both ends. For " ab\t", first is 1 and the last kept index is 2,
  // giving "ab". All-blank text gives an empty string.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string TrimEnd(const std::string& text) {
  auto last = text.find_last_not_of(" \t");
  return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

std::string PlainText(const std::string& value) {
  std::string out = value;
  // Each CR and LF is replaced on its own, so a CRLF pair becomes two blanks and the length never
  // changes.
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

std::string FaxStatusText(const std::string& status) {
  if (status == "a") return "Empfangen";
  if (status == "b") return "Gesehen";
  if (status == "1") return "Senden";
  if (status == "2") return "Versandt";
  if (status == "9") return "Abgebrochen";
  return "Status " + status;
}

bool IsSendDirection(const std::string& status) {
  std::string trimmed = TrimBoth(status);
  // Only the first non-blank character counts: " 2" is sent, while "a" or an empty or all-blank
  // status counts as received.
  return !trimmed.empty() && std::isdigit(static_cast<unsigned char>(trimmed[0]));
}

std::string FaxSubject(const std::string& remote, const std::string& myNumber, const std::string& comment,
                       const std::string& statusText) {
  return "Fax von " + remote + " an " + myNumber + " " + comment + " " + statusText;
}

std::string FaxRecordKey(const std::string& computerName, const std::string& file, const std::string& faxStart) {
  // substr leaves names of 128 characters or fewer whole.
  return computerName.substr(0, 128) + "_" + file + "_" + faxStart;
}

uint64_t FaxFileTime(const std::string& faxDatum, const std::string& faxStart) {
  int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
  // All three date parts must parse. The time is optional, and the parts sscanf cannot read stay
  // 0, so "8:30" gives 08:30:00.
  if (std::sscanf(faxDatum.c_str(), "%d.%d.%d", &day, &month, &year) != 3) return 0;
  std::sscanf(faxStart.c_str(), "%d:%d:%d", &hour, &minute, &second);
  std::tm local{};
  local.tm_mday = day;
  local.tm_mon = month - 1;
  local.tm_year = year - 1900;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // tm_isdst of -1 lets mktime decide whether daylight saving applies at that local time.
  local.tm_isdst = -1;
  std::time_t utc = std::mktime(&local);
  if (utc == static_cast<std::time_t>(-1)) return 0;
  constexpr uint64_t kUnixEpochIn1601 = 116444736000000000ULL;
  // Unix seconds become 100 ns ticks since 1601. For example, utc 1 gives 116444736000000000 +
  // 10000000 = 116444736010000000.
  return kUnixEpochIn1601 + static_cast<uint64_t>(static_cast<int64_t>(utc)) * 10000000ULL;
}

bool MsnMatches(const std::string& myNumber, const std::string& msn, const std::string& countryCode,
                const std::string& cityCode) {
  std::string own = TrimBoth(msn);
  if (own.empty()) return false;
  // myNumber itself is not trimmed. For MSN "123", city "30" and country "49", the matches are
  // "123", "030123" and "4930123".
  return myNumber == own || myNumber == "0" + cityCode + own || myNumber == countryCode + cityCode + own;
}

}  // namespace import
