// See MailDate.h.
#include "mail/MailDate.h"

#include <array>
#include <cstdio>
#include <vector>

#include "mail/MailText.h"
#include "platform/sys/Clock.h"

namespace {

constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

struct ZoneName {
  const char* name;
  // Minutes east of UTC: EST is -300, five hours behind.
  int minutes;
};
// RFC 5322 4.3: the obsolete zone names still seen in old mailers.
constexpr std::array<ZoneName, 11> kZones = {{{"UT", 0}, {"GMT", 0}, {"Z", 0}, {"EST", -300}, {"EDT", -240},
                                              {"CST", -360}, {"CDT", -300}, {"MST", -420}, {"MDT", -360},
                                              {"PST", -480}, {"PDT", -420}}};

// Reads digits up to the first other character: "12," gives 12 and "Mon," gives 0. It stops once
// the value passes 100000, so it cannot overflow.
int LeadingInt(std::string_view word) {
  int value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    if (value > 100000) break;
  }
  return value;
}

std::vector<std::string_view> SplitWords(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  // At most eight words are taken; a date needs no more.
  while (i < text.size() && words.size() < 8) {
    while (i < text.size() && mailtext::IsBlank(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !mailtext::IsBlank(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

int ZoneOffsetMinutes(std::string_view zone) {
  if (zone.size() >= 5 && (zone[0] == '+' || zone[0] == '-')) {
    int hhmm = LeadingInt(zone.substr(1, 4));
    // "+0130" gives 130, that is 1*60+30 = 90 minutes. "-0500" gives -300.
    int minutes = hhmm / 100 * 60 + hhmm % 100;
    return zone[0] == '+' ? minutes : -minutes;
  }
  for (const ZoneName& z : kZones)
    if (mailtext::EqualsNoCase(zone, z.name)) return z.minutes;
  return 0;  // unknown names: taken as UTC
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Days from 1601-01-01 to the given date (proleptic Gregorian).
int64_t DaysSince1601(int64_t year, int month, int day) {
  int64_t y = year - 1601;
  // Full years since 1601 plus their leap days. 1601 opens a 400-year cycle, so y/4 - y/100 +
  // y/400 counts them: 1605-01-01 has y=4, 1460+1 = 1461 days.
  int64_t days = y * 365 + y / 4 - y / 100 + y / 400;
  for (int m = 1; m < month; ++m) days += DaysInMonth(year, m);
  return days + day - 1;
}

}  // namespace

uint64_t ParseMailDate(std::string_view text) {
  std::vector<std::string_view> words = SplitWords(text);
  std::size_t w = 0;
  // A first word without a leading number is taken as the weekday and skipped.
  if (w < words.size() && LeadingInt(words[w]) == 0) ++w;  // weekday name
  if (w + 3 > words.size()) return 0;
  int day = LeadingInt(words[w]);
  int month = 0;
  for (std::size_t m = 0; m < kMonths.size(); ++m)
    if (mailtext::EqualsNoCase(words[w + 1], kMonths[m])) month = static_cast<int>(m) + 1;
  int64_t year = LeadingInt(words[w + 2]);
  // RFC 5322 4.3: two-digit years are 1950-2049, three-digit ones count from 1900.
  if (words[w + 2].size() <= 2) year += year < 50 ? 2000 : 1900;
  else if (words[w + 2].size() == 3) year += 1900;
  int hour = 0, minute = 0, second = 0;
  std::string_view zone;
  if (w + 3 < words.size()) {
    // Read the time from the text, not the word: "%d" skips blanks, so the
    // space-padded times this program writes (" 9: 5: 3") read back too.
    std::size_t timeAt = static_cast<std::size_t>(words[w + 3].data() - text.data());
    std::string rest(text.substr(timeAt, 40));
    int consumed = 0;
    // %n stores the offset after the minutes, then after the seconds if they are present, so the
    // zone is read from just past the time.
    int fields = std::sscanf(rest.c_str(), "%2d:%2d%n:%2d%n", &hour, &minute, &consumed, &second, &consumed);
    if (fields < 2) return 0;
    std::vector<std::string_view> zoneWords = SplitWords(text.substr(timeAt + static_cast<std::size_t>(consumed)));
    if (!zoneWords.empty()) zone = zoneWords.front();
  }
  // 1601 is the FILETIME origin; the 30000 cap keeps the tick product within 64 bits.
  if (month == 0 || day < 1 || day > DaysInMonth(year, month) || year < 1601 || year > 30000) return 0;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) return 0;
  if (second == 60) second = 59;  // a leap second is not representable
  int64_t seconds = DaysSince1601(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  // Moves local time to UTC: 12:00 +0100 becomes 11:00.
  seconds -= static_cast<int64_t>(ZoneOffsetMinutes(zone)) * 60;
  if (seconds < 0) return 0;
  return static_cast<uint64_t>(seconds) * static_cast<uint64_t>(sys::kFileTimeTicksPerSecond);
}

std::string FormatMailDate(uint64_t fileTime) {
  sys::CalendarTime t = sys::FileTimeToUtc(fileTime);
  char buffer[64];
  // The modulo keeps the table index in range for any calendar fields.
  std::snprintf(buffer, sizeof(buffer), "%s, %2d %s %4d %2d:%2d:%2d GMT", kWeekdays[static_cast<std::size_t>(t.weekday) % 7],
                t.day, kMonths[static_cast<std::size_t>(t.month - 1) % 12], t.year, t.hour, t.minute, t.second);
  return buffer;
}
