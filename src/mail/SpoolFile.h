// The outgoing spool file "<msgId>.msg.mime": a block of header lines
// (From, To per recipient, MsgID, SmartHost, Schedule, Tries, Offline,
// Important), an empty line, then the message text byte for byte.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

struct SpoolEntry {
  std::string sender;
  std::vector<std::string> recipients;
  std::string msgId;
  std::string smarthost;
  std::time_t scheduleTime = 0;
  int tries = 0;
  int offline = 0;
  int important = 0;
  std::string text;
};

inline constexpr const char* kSpoolSuffix = ".msg.mime";
inline constexpr const char* kSpoolDoneSuffix = ".msg.done";

// The file content; the schedule time is shown as local time after the number.
std::string FormatSpoolFile(const SpoolEntry& entry);

// Reads a spool file back. False with `error` set when the header block is
// not closed by an empty line or a number is unreadable.
bool ParseSpoolFile(std::string_view content, SpoolEntry& entry, std::string& error);
