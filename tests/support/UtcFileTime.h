// FILETIME of a UTC calendar time, for tests that compare mail dates.
#pragma once

#include <cstdint>

#include "platform/sys/Clock.h"

inline uint64_t Utc(int year, int month, int day, int hour, int minute, int second) {
  sys::CalendarTime t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  return sys::UtcToFileTime(t);
}
