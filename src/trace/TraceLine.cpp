// Formatting and sending of trace lines; see TraceLine.h.
#include "trace/TraceLine.h"

#include "trace/LogSafeText.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace trace {
namespace {

// One non-blocking datagram socket per process. The destination is named on
// every send, so a viewer started (or restarted) later is found by the next line.
class ChannelSocket {
 public:
  ChannelSocket() : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {}
  ~ChannelSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  ChannelSocket(const ChannelSocket&) = delete;
  ChannelSocket& operator=(const ChannelSocket&) = delete;

  void Send(const std::string& record, const std::string& path) const {
    if (fd_ < 0 || path.size() >= sizeof(sockaddr_un::sun_path)) return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // A missing viewer (ENOENT, ECONNREFUSED) or a full one (EAGAIN) drops the line.
    (void)::sendto(fd_, record.data(), record.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
  }

 private:
  int fd_;
};

const ChannelSocket& Socket() {
  static const ChannelSocket socket;
  return socket;
}

void FormatAndSend(const char* format, va_list args) {
  char buffer[kFormatBufferSize];
  int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
  if (n < 0) return;
  std::string line = Prefix();
  // Arguments carry peers' text; the one line must stay one line.
  line += LogSafeText(buffer);
  SendPrefixedLine(line);
}

}  // namespace

std::string BuildRecord(const std::string& prefixedText) {
  if (prefixedText.size() >= kMaxLineLength) return {};
  std::string record(sizeof(uint32_t), '\0');
  uint32_t type = kTraceRecordType;
  std::memcpy(record.data(), &type, sizeof(type));
  record += prefixedText;
  record.push_back('\0');
  return record;
}

std::string ChannelPath() {
  if (const char* forced = std::getenv("PELL_TRACE_SOCKET"); forced && *forced) return forced;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    return std::string(runtime) + "/logscope.sock";
  return "/tmp/logscope-" + std::to_string(::getuid()) + ".sock";
}

void SendPrefixedLine(const std::string& prefixedText) {
  try {
    std::string record = BuildRecord(prefixedText);
    if (record.empty()) return;
    Socket().Send(record, ChannelPath());
  } catch (...) {
    // Tracing must never disturb the caller.
  }
}

}  // namespace trace

void TraceLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  trace::FormatAndSend(format, args);
  va_end(args);
}

void TraceLine(int /*level*/, const char* format, ...) {
  va_list args;
  va_start(args, format);
  trace::FormatAndSend(format, args);
  va_end(args);
}
