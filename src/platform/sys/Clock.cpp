// See Clock.h.
#include "platform/sys/Clock.h"

#include <chrono>

namespace sys {
namespace {

// tm_year counts from 1900 and tm_mon from 0, so tm_year 100 with tm_mon 11 gives year 2000, month
// 12.
CalendarTime FromTm(const std::tm& tm, int millisecond) {
  CalendarTime c;
  c.year = tm.tm_year + 1900;
  c.month = tm.tm_mon + 1;
  c.day = tm.tm_mday;
  c.hour = tm.tm_hour;
  c.minute = tm.tm_min;
  c.second = tm.tm_sec;
  c.millisecond = millisecond;
  c.weekday = tm.tm_wday;
  return c;
}

std::tm ToTm(const CalendarTime& c) {
  std::tm tm{};
  tm.tm_year = c.year - 1900;
  tm.tm_mon = c.month - 1;
  tm.tm_mday = c.day;
  tm.tm_hour = c.hour;
  tm.tm_min = c.minute;
  tm.tm_sec = c.second;
  // -1 lets mktime work out whether daylight saving applies to these fields; timegm ignores it.
  tm.tm_isdst = -1;
  return tm;
}

// A tick is 100 ns, so the ticks within the second divided by 10,000 give milliseconds: 1,234,567
// ticks gives 123.
int MillisecondOf(uint64_t fileTime) {
  return static_cast<int>((fileTime % kFileTimeTicksPerSecond) / 10'000);
}

}  // namespace

uint64_t TickCountMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Seconds are shifted to the 1601 epoch and scaled to ticks; seconds 0 gives
// 116,444,736,000,000,000. A time before 1601 clamps to 0.
uint64_t FileTimeFromUnix(std::time_t seconds, int64_t nanoseconds) {
  int64_t ticks = (static_cast<int64_t>(seconds) + kFileTimeUnixEpochSeconds) * kFileTimeTicksPerSecond +
                  nanoseconds / 100;
  return ticks < 0 ? 0 : static_cast<uint64_t>(ticks);
}

uint64_t FileTimeNow() {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  // Splits the nanosecond count into whole seconds and the remainder within the second.
  return FileTimeFromUnix(static_cast<std::time_t>(ns / 1'000'000'000), ns % 1'000'000'000);
}

// Drops the part below one second; a FILETIME before 1970 gives a negative time_t.
std::time_t UnixFromFileTime(uint64_t fileTime) {
  return static_cast<std::time_t>(static_cast<int64_t>(fileTime / kFileTimeTicksPerSecond) -
                                  kFileTimeUnixEpochSeconds);
}

CalendarTime FileTimeToUtc(uint64_t fileTime) {
  std::time_t t = UnixFromFileTime(fileTime);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return FromTm(tm, MillisecondOf(fileTime));
}

CalendarTime FileTimeToLocal(uint64_t fileTime) {
  std::time_t t = UnixFromFileTime(fileTime);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return FromTm(tm, MillisecondOf(fileTime));
}

uint64_t UtcToFileTime(const CalendarTime& utc) {
  std::tm tm = ToTm(utc);
  // timegm reads the fields as UTC; LocalToFileTime uses mktime, which reads them in the local
  // time zone.
  return FileTimeFromUnix(::timegm(&tm), static_cast<int64_t>(utc.millisecond) * 1'000'000);
}

uint64_t LocalToFileTime(const CalendarTime& local) {
  std::tm tm = ToTm(local);
  return FileTimeFromUnix(::mktime(&tm), static_cast<int64_t>(local.millisecond) * 1'000'000);
}

}  // namespace sys
