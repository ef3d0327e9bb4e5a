// The receiving end of the trace channel: binds the per-user datagram socket
// and turns each record into its text. Only one viewer may hold the socket.
#pragma once

#include <optional>
#include <string>

class TraceReceiver {
 public:
  // Binds `path`. A stale socket file left by a crashed viewer is replaced; a
  // live one (another viewer) makes Open fail with a message in `error`.
  bool Open(const std::string& path, std::string& error);
  ~TraceReceiver();

  int Descriptor() const { return fd_; }
  const std::string& Path() const { return path_; }

  // The next record's text without blocking, or nothing when none is waiting.
  // Records shorter than their 4-byte type decode to nothing and are skipped.
  std::optional<std::string> Next();

  // Text carried by one record: the bytes after the type up to the first NUL.
  static std::optional<std::string> DecodeRecord(const char* data, std::size_t size);

 private:
  int fd_ = -1;
  std::string path_;
};
