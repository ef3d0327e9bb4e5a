// One accepted TCP connection and its session, served on a thread of its own:
// greeting, then line by line, until the session finishes, the peer goes
// away, a limit is hit (line length, time for one line, session time), or
// the host stops it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "gateway/shell/LineAssembler.h"
#include "gateway/shell/ProtocolServer.h"
#include "gateway/shell/ProtocolSession.h"
#include "mail/TlsContext.h"

class ServerConnection {
 public:
  // Takes ownership of the connected socket `fd` and of `session`.
  // `onEnded` runs on the connection's thread once the socket is closed.
  // With `tls`, the session may start TLS; with `implicitTls` too, the
  // connection starts with the TLS handshake.
  ServerConnection(int fd, std::unique_ptr<ProtocolSession> session, const ConnectionLimits& limits,
                   std::shared_ptr<tls::TlsContext> tls, bool implicitTls, std::function<void()> onEnded);
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;
  // Stops the connection and waits for its thread.
  ~ServerConnection();

  void Start();
  // Makes a blocked receive return; the thread then ends.
  void Stop();
  bool Ended() const { return ended_; }

 private:
  void Run();
  void Serve();
  // Waits for bytes until the line or session deadline; false when it passed.
  bool WaitReadable(std::chrono::steady_clock::time_point lineStart,
                    std::chrono::steady_clock::time_point sessionStart);
  // False when the peer cannot take it (gone, or the connection was stopped).
  bool Send(const std::string& text);
  // recv() or TLS read: > 0 bytes, 0 closed, < 0 error (errno set for recv).
  ssize_t Receive(char* buffer, std::size_t size);
  // The server side of the TLS handshake; false ends the connection.
  bool StartTls();
  void CloseSocket();

  std::mutex socketMutex_;  // guards fd_ against Stop() racing the close
  int fd_;
  std::unique_ptr<ProtocolSession> session_;
  ConnectionLimits limits_;
  std::shared_ptr<tls::TlsContext> tlsContext_;
  bool implicitTls_;
  std::unique_ptr<tls::TlsStream> tls_;  // while TLS runs
  std::function<void()> onEnded_;
  LineAssembler assembler_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::thread thread_;
};
