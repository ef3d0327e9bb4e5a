// See JobTicket.h.
#include "platform/print/JobTicket.h"

#include <charconv>
#include <cstdio>
#include <sstream>

namespace print {
namespace {

// ParseJobTicket rejects the ticket unless its first line equals this text exactly, so a ticket
// written with CR LF line endings fails there because of the trailing carriage return.
constexpr const char* kMagic = "pellgate-print-ticket 1";

// Backslash, line feed and carriage return each become a two-character sequence, so every value
// fits on its one "key=value" line. Other bytes, '=' among them, pass through unchanged: "a\nb"
// becomes "a\\nb".
std::string Escape(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

// Undoes Escape. A backslash takes the next character as it is, except 'n' and 'r', so "\\x" reads
// as "x". A lone backslash at the very end is kept.
std::string Unescape(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    char next = value[++i];
    out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return out;
}

// Accepts only a string made wholly of decimal digits. An empty string, a sign, trailing text or a
// value beyond uint64_t gives nullopt.
std::optional<uint64_t> ParseNumber(const std::string& s) {
  uint64_t n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return n;
}

}  // namespace

// Ten digits with leading zeros make file names sort in id order. Ids of more than ten digits
// simply get longer names.
std::string JobFileStem(uint64_t jobId) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%010llu", static_cast<unsigned long long>(jobId));
  return buf;
}

// The arrival-value line is written only when the optional holds a value. A read-back ticket can
// therefore still tell "absent" from "empty".
std::string FormatJobTicket(const JobTicket& t) {
  std::ostringstream out;
  out << kMagic << "\n"
      << "job-id=" << t.jobId << "\n"
      << "document-name=" << Escape(t.documentName) << "\n"
      << "original-file=" << Escape(t.originalFileName) << "\n"
      << "user=" << Escape(t.user) << "\n"
      << "submitted=" << Escape(t.submitted) << "\n"
      << "format=" << Escape(t.format) << "\n"
      << "size=" << t.size << "\n";
  if (t.arrivalValue) out << "arrival-value=" << Escape(*t.arrivalValue) << "\n";
  return out.str();
}

// Lines without '=' are skipped. A key is split at its first '=', so values may contain '='. Only
// the value is unescaped. A repeated key keeps its last value. A size that is not a number reads
// as 0, while a bad job-id fails the whole ticket.
std::optional<JobTicket> ParseJobTicket(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kMagic) return std::nullopt;
  JobTicket t;
  bool haveId = false;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    std::string value = Unescape(line.substr(eq + 1));
    if (key == "job-id") {
      auto n = ParseNumber(value);
      if (!n) return std::nullopt;
      t.jobId = *n;
      haveId = true;
    } else if (key == "document-name") {
      t.documentName = value;
    } else if (key == "original-file") {
      t.originalFileName = value;
    } else if (key == "user") {
      t.user = value;
    } else if (key == "submitted") {
      t.submitted = value;
    } else if (key == "format") {
      t.format = value;
    } else if (key == "arrival-value") {
      t.arrivalValue = value;
    } else if (key == "size") {
      t.size = ParseNumber(value).value_or(0);
    }
  }
  if (!haveId) return std::nullopt;
  return t;
}

}  // namespace print
