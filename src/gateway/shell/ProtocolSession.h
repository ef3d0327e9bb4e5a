// One connection's side of a line protocol. A session never touches a socket:
// the host hands it one line at a time and sends back the text it returns.
#pragma once

#include <string>
#include <utility>

// How a line was delimited on the wire; only the end of SMTP DATA cares.
struct LineFraming {
  // The line began right after a CR LF and held no bare LF. For a line that is
  // exactly "." it also ended in CR LF (the host waits for the byte after its CR).
  bool crlfBounded = true;
};

class ProtocolSession {
 public:
  ProtocolSession() = default;
  ProtocolSession(const ProtocolSession&) = delete;
  ProtocolSession& operator=(const ProtocolSession&) = delete;
  virtual ~ProtocolSession() = default;

  // One line without its CR; returns the reply to send (may be empty).
  virtual std::string ProcessLine(const std::string& line) = 0;
  // What the host calls; sessions that care how the line was framed override it.
  virtual std::string ProcessFramedLine(const std::string& line, const LineFraming&) {
    return ProcessLine(line);
  }
  // Asked after every line: whether a bare LF now ends a line too.
  virtual bool BareLfEndsLine() const { return false; }
  // Sent right after accept (may be empty).
  virtual std::string Greeting() { return {}; }
  // Sent before the host closes a connection whose line outgrew the limit.
  virtual std::string LineTooLongReply() { return "500 Line too long\r\n"; }
  // Sent before the host closes a connection that stayed silent too long.
  virtual std::string IdleTimeoutReply() { return {}; }

  // TLS: whether the host can start it on this connection, whether it runs,
  // and the session's wish to start it once its current reply is sent (the
  // host then drops whatever the client sent after that line, RFC 3207 5).
  void SetTlsAvailable(bool available) { tlsAvailable_ = available; }
  bool TlsAvailable() const { return tlsAvailable_; }
  virtual void SetTlsActive() { tlsActive_ = true; }
  bool TlsActive() const { return tlsActive_; }
  bool TakeStartTlsRequest() { return std::exchange(startTlsRequested_, false); }

  void SetFinished() { finished_ = true; }
  bool IsFinished() const { return finished_; }

  void SetPeer(const std::string& address, int port) {
    peerAddress_ = address;
    peerPort_ = port;
  }
  const std::string& PeerAddress() const { return peerAddress_; }
  int PeerPort() const { return peerPort_; }

 protected:
  void RequestStartTls() { startTlsRequested_ = true; }

 private:
  bool tlsAvailable_ = false;
  bool tlsActive_ = false;
  bool startTlsRequested_ = false;
  std::string peerAddress_;
  int peerPort_ = 0;
  bool finished_ = false;
};
