// A scripted POP3 server on loopback for the client's tests: it serves one
// session over a mailbox given as number -> text, records every command it
// gets, and can send a message in slow pieces or stall in the middle of one.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mail/ChildProcess.h"
#include "mail/TlsContext.h"

namespace testing_support {

struct Pop3PeerScript {
  std::map<int, std::string> mailbox;   // message number -> text with CR LF lines, not yet dot-stuffed
  std::map<int, std::string> uids;      // UIDL answers; empty: the server has no UIDL
  std::string password = "secret";
  std::string greeting = "+OK scripted POP3 ready";
  // RETR checks stallAfter before pieceSize, so when both are set the stall wins.
  std::size_t pieceSize = 0;            // > 0: RETR data in pieces of this many bytes
  int pieceDelayMs = 0;                 // between those pieces
  std::size_t stallAfter = 0;           // > 0: RETR stops sending after this many data bytes
  // Only LIST reports these sizes; STAT and RETR still use the real text.
  std::map<int, std::size_t> listedSizes;  // sizes LIST claims instead of the real ones
  bool refuseDele = false;              // DELE answers -ERR (as if the session broke there)
  std::shared_ptr<tls::TlsContext> tls; // set: STLS is offered with this server context
  bool implicitTls = false;             // TLS from the first byte
};

class Pop3Peer {
 public:
  // Listens with a backlog of one, and Serve runs on its own thread for a single accepted
  // connection.
  explicit Pop3Peer(Pop3PeerScript script) : script_(std::move(script)) {
    listener_ = BindLoopback(SOCK_STREAM, port_);
    listen(listener_, 1);
    thread_ = std::thread([this] { Serve(); });
  }
  // Shutting down the listener wakes a Serve still blocked in accept. released_ covers the race
  // where accept returns after this block: Serve then shuts the socket down itself. Join comes
  // before close so the descriptor is not reused while the thread may still use it.
  ~Pop3Peer() {
    shutdown(listener_, SHUT_RDWR);
    {
      std::lock_guard lock(mutex_);
      if (client_ >= 0) shutdown(client_, SHUT_RDWR);
      released_ = true;
    }
    thread_.join();
    close(listener_);
  }
  int Port() const { return port_; }
  std::vector<std::string> Commands() {
    std::lock_guard lock(mutex_);
    return commands_;
  }
  // The commands that arrived before TLS was running.
  std::vector<std::string> ClearCommands() {
    std::lock_guard lock(mutex_);
    return clearCommands_;
  }
  // The messages still in the mailbox after the session.
  std::map<int, std::string> Mailbox() {
    std::lock_guard lock(mutex_);
    return script_.mailbox;
  }

 private:
  // Each line that starts with '.' gets one more '.' in front (".x\r\n" becomes "..x\r\n"); a last
  // line without CR LF runs to the end of the text.
  static std::string DotStuff(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find("\r\n", start);
      end = end == std::string::npos ? text.size() : end + 2;
      if (text[start] == '.') out += '.';
      out.append(text, start, end - start);
      start = end;
    }
    return out;
  }

  void Send(const std::string& text) {
    if (stream_) {
      stream_->Write(text);
    } else {
      // MSG_NOSIGNAL makes a send to a client that has hung up fail instead of raising SIGPIPE in
      // the test process.
      send(client_, text.data(), text.size(), MSG_NOSIGNAL);
    }
  }
  ssize_t Receive(char* buffer, std::size_t size) {
    return stream_ ? stream_->Read(buffer, size) : recv(client_, buffer, size, 0);
  }
  bool StartTls() {
    std::string error;
    // This is the server side of the handshake on the accepted socket; on failure stream_ stays
    // null and the caller ends the session.
    stream_ = tls::TlsStream::Accept(*script_.tls, client_, error);
    return stream_ != nullptr;
  }

  void Serve() {
    const int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    {
      std::lock_guard lock(mutex_);
      client_ = fd;
      if (released_) shutdown(client_, SHUT_RDWR);
    }
    // With implicit TLS the handshake comes before the greeting.
    if (script_.implicitTls && !StartTls()) {
      close(fd);
      return;
    }
    Send(script_.greeting + "\r\n");
    std::string pending;
    std::map<int, bool> deleted;
    char chunk[4096];
    for (;;) {
      // A command is executed only once a full CR LF line is buffered; otherwise more is read, and
      // end of stream or an error ends the session.
      const std::size_t crlf = pending.find("\r\n");
      if (crlf == std::string::npos) {
        const ssize_t n = Receive(chunk, sizeof chunk);
        if (n <= 0) break;
        pending.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      const std::string line = pending.substr(0, crlf);
      pending.erase(0, crlf + 2);
      {
        std::lock_guard lock(mutex_);
        commands_.push_back(line);
        // Lines that arrive while stream_ is null are taken in the clear, and this includes the
        // STLS command itself.
        if (!stream_) clearCommands_.push_back(line);
      }
      std::string verb = line.substr(0, line.find(' '));
      for (char& c : verb) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      const std::string argument = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
      // atoi gives 0 for a missing or non-numeric argument.
      const int number = std::atoi(argument.c_str());
      // STLS is offered only when a context is set and TLS is not yet running; in any other case
      // it falls through to the unknown-command reply.
      if (verb == "STLS" && script_.tls && !stream_) {
        Send("+OK begin TLS\r\n");
        // Bytes that followed STLS in the clear are dropped, so they are never executed as
        // commands inside TLS.
        pending.clear();
        if (!StartTls()) break;
      } else if (verb == "USER") {
        Send("+OK\r\n");
      } else if (verb == "PASS") {
        // Any USER is accepted and only PASS is checked; a wrong password does not end the
        // session.
        Send(argument == script_.password ? "+OK logged in\r\n" : "-ERR wrong password\r\n");
      } else if (verb == "STAT") {
        std::size_t total = 0;
        // STAT totals the text as stored, before dot-stuffing, and counts messages marked by DELE
        // until QUIT.
        for (const auto& [n, text] : script_.mailbox) total += text.size();
        Send("+OK " + std::to_string(script_.mailbox.size()) + " " + std::to_string(total) + "\r\n");
      } else if (verb == "LIST") {
        std::string answer = "+OK\r\n";
        for (const auto& [n, text] : script_.mailbox) {
          auto claimed = script_.listedSizes.find(n);
          answer += std::to_string(n) + " " +
                    std::to_string(claimed == script_.listedSizes.end() ? text.size() : claimed->second) + "\r\n";
        }
        Send(answer + ".\r\n");
      } else if (verb == "UIDL") {
        if (script_.uids.empty()) {
          Send("-ERR not supported\r\n");
        } else {
          std::string answer = "+OK\r\n";
          for (const auto& [n, uid] : script_.uids) answer += std::to_string(n) + " " + uid + "\r\n";
          Send(answer + ".\r\n");
        }
      } else if (verb == "RETR") {
        auto found = script_.mailbox.find(number);
        if (found == script_.mailbox.end()) {
          Send("-ERR no such message\r\n");
          continue;
        }
        const std::string data = "+OK message follows\r\n" + DotStuff(found->second) + ".\r\n";
        // The cut counts from the start of the whole reply, so a stallAfter of 21 sends only "+OK
        // message follows\r\n". The peer then reads until the client closes and ends the session
        // without QUIT.
        if (script_.stallAfter > 0) {
          Send(data.substr(0, script_.stallAfter));
          char byte;
          while (Receive(&byte, 1) > 0) {
          }
          break;
        }
        // For example, 100 bytes with pieceSize 40 go out as 40, 40 and 20, with the delay before
        // the second and third pieces.
        const std::size_t piece = script_.pieceSize ? script_.pieceSize : data.size();
        for (std::size_t at = 0; at < data.size(); at += piece) {
          if (at > 0 && script_.pieceDelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(script_.pieceDelayMs));
          Send(data.substr(at, piece));
        }
      } else if (verb == "DELE" && script_.refuseDele) {
        Send("-ERR cannot delete\r\n");
      } else if (verb == "DELE") {
        // DELE only marks the message, and nothing checks that the number exists; removal happens
        // at QUIT, so a session that ends any other way leaves the mailbox whole.
        deleted[number] = true;
        Send("+OK deleted\r\n");
      } else if (verb == "QUIT") {
        std::lock_guard lock(mutex_);
        // The lock is needed because Mailbox() reads script_.mailbox from the test's thread.
        for (const auto& [n, gone] : deleted) script_.mailbox.erase(n);
        Send("+OK bye\r\n");
        break;
      } else {
        Send("-ERR unknown command\r\n");
      }
    }
    // The TLS stream is released before the socket it runs on is closed.
    stream_.reset();
    std::lock_guard lock(mutex_);
    close(client_);
    // Resetting client_ under the lock keeps the destructor from shutting down a closed or reused
    // descriptor.
    client_ = -1;
  }

  Pop3PeerScript script_;
  int listener_ = -1;
  int port_ = 0;
  int client_ = -1;
  // Set by the destructor, so a connection accepted after teardown has begun is shut down at once.
  bool released_ = false;
  std::mutex mutex_;
  std::vector<std::string> commands_;
  std::vector<std::string> clearCommands_;
  std::unique_ptr<tls::TlsStream> stream_;
  std::thread thread_;
};

}  // namespace testing_support
