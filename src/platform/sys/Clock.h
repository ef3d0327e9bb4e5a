// Millisecond ticks and FILETIME (100-ns units since 1601-01-01 UTC) conversions.
#pragma once

#include <cstdint>
#include <ctime>

namespace sys {

// Monotonic milliseconds since an arbitrary start (never goes back).
uint64_t TickCountMs();

// Broken-down calendar time, as the mail and journal code uses it.
struct CalendarTime {
  int year = 1601;
  int month = 1;       // 1..12
  int day = 1;         // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int weekday = 1;     // 0 = Sunday
};

constexpr int64_t kFileTimeTicksPerSecond = 10'000'000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kFileTimeUnixEpochSeconds = 11'644'473'600;

uint64_t FileTimeNow();
uint64_t FileTimeFromUnix(std::time_t seconds, int64_t nanoseconds = 0);
std::time_t UnixFromFileTime(uint64_t fileTime);

// Calendar fields of a FILETIME, in UTC or in the local time zone.
CalendarTime FileTimeToUtc(uint64_t fileTime);
CalendarTime FileTimeToLocal(uint64_t fileTime);
// The FILETIME of calendar fields given in UTC or in local time.
uint64_t UtcToFileTime(const CalendarTime& utc);
uint64_t LocalToFileTime(const CalendarTime& local);

}  // namespace sys
