// Writing and reading the spool file's header block.
#include "mail/SpoolFile.h"

#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <strings.h>

namespace {

// Skips leading blanks and tabs and accepts trailing text, so "Schedule: N \t (...)" yields N and
// the bracketed local time is ignored; false only when no digits were read.
bool ParseNumber(const std::string& text, long long& value) {
  const char* begin = text.c_str();
  while (*begin == ' ' || *begin == '\t') ++begin;
  char* end = nullptr;
  value = std::strtoll(begin, &end, 10);
  return end != begin;
}

}  // namespace

// The header lines end in CR LF, with one To line per recipient; an empty line closes the header
// and the text follows unchanged, as ParseSpoolFile expects.
std::string FormatSpoolFile(const SpoolEntry& entry) {
  std::string out;
  out += "From: " + entry.sender + "\r\n";
  for (const auto& recipient : entry.recipients) out += "To: " + recipient + "\r\n";
  out += "MsgID: " + entry.msgId + "\r\n";
  out += "SmartHost: " + entry.smarthost + "\r\n";
  std::tm local{};
  const std::time_t when = entry.scheduleTime;
  // The local time goes only into the bracketed part for people reading the file; the parser reads
  // back only the number of seconds.
  localtime_r(&when, &local);
  char line[128];
  // The date and time fields are not zero-padded.
  std::snprintf(line, sizeof line, "Schedule: %lld \t (%d.%d.%d %d:%d:%d)\r\n",
                static_cast<long long>(entry.scheduleTime), local.tm_mday, local.tm_mon + 1,
                local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
  out += line;
  out += "Tries: " + std::to_string(entry.tries) + "\r\n";
  out += "Offline: " + std::to_string(entry.offline) + "\r\n";
  out += "Important: " + std::to_string(entry.important) + "\r\n";
  out += "\r\n";
  out += entry.text;
  return out;
}

bool ParseSpoolFile(std::string_view content, SpoolEntry& entry, std::string& error) {
  entry = SpoolEntry{};
  std::size_t pos = 0;
  for (;;) {
    // Lines must end in CR LF; a file with bare LF line ends has no header end and is rejected.
    const std::size_t end = content.find("\r\n", pos);
    if (end == std::string_view::npos) {
      error = "spool header not closed by an empty line";
      return false;
    }
    const std::string line(content.substr(pos, end - pos));
    pos = end + 2;
    if (line.empty()) break;
    // Only the first colon splits, so "SmartHost: relay:25" keeps the value "relay:25".
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) {
      error = "spool header line without a colon: " + line;
      return false;
    }
    const std::string key = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    // Removes a single space only; further blanks stay in string values, while ParseNumber skips
    // them for numbers.
    if (!value.empty() && value.front() == ' ') value.erase(0, 1);
    long long number = 0;
    // Casts the long long to the field's own type, so a value too large for that field is
    // narrowed.
    auto numeric = [&](auto& field) {
      if (!ParseNumber(value, number)) {
        error = "unreadable number in spool header: " + line;
        return false;
      }
      field = static_cast<std::remove_reference_t<decltype(field)>>(number);
      return true;
    };
    // Keys are matched ignoring case and unknown keys are ignored; a repeated key overwrites the
    // earlier value, except To, which adds one more recipient.
    if (strcasecmp(key.c_str(), "From") == 0) {
      entry.sender = value;
    } else if (strcasecmp(key.c_str(), "To") == 0) {
      entry.recipients.push_back(value);
    } else if (strcasecmp(key.c_str(), "MsgID") == 0) {
      entry.msgId = value;
    } else if (strcasecmp(key.c_str(), "SmartHost") == 0) {
      entry.smarthost = value;
    } else if (strcasecmp(key.c_str(), "Schedule") == 0) {
      if (!numeric(entry.scheduleTime)) return false;
    } else if (strcasecmp(key.c_str(), "Tries") == 0) {
      if (!numeric(entry.tries)) return false;
    } else if (strcasecmp(key.c_str(), "Offline") == 0) {
      if (!numeric(entry.offline)) return false;
    } else if (strcasecmp(key.c_str(), "Important") == 0) {
      if (!numeric(entry.important)) return false;
    }
  }
  // Everything after the empty line is the message text, byte for byte.
  entry.text = std::string(content.substr(pos));
  return true;
}
