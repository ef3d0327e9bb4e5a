// How fast the SMTP client hands mails to a peer that answers at once (an
// in-process sink on loopback, so the figure is the client's own cost), and
// how fast the DNS decoder and the DATA encoder run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mail/CDNSRequest.h"
#include "mail/CSendSMTP.h"
#include "mail/SmtpDataEncoder.h"

namespace {

// Minimal SMTP sink: 220, 250 to every command, 354 to DATA, 250 at ".".
class SmtpSink {
 public:
  SmtpSink() {
    // The address is left with port 0, so bind lets the kernel pick a free loopback port;
    // getsockname below reads back which one, and Port() hands it to the clients. The accept
    // thread starts last, once the socket already listens.
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(listener_, 64);
    thread_ = std::thread([this] { Accept(); });
  }
  // The accept thread is stopped and joined first, so sessions_ no longer grows while it is
  // walked. Each session thread ends only when its client closes the connection and recv returns 0
  // or an error.
  ~SmtpSink() {
    stop_ = true;
    thread_.join();
    close(listener_);
    for (auto& t : sessions_) t.join();
  }
  uint16_t Port() const { return port_; }
  // Counts mails ended by a lone "." line, summed over every session thread.
  long Delivered() const { return delivered_.load(); }

 private:
  void Accept() {
    while (!stop_) {
      pollfd pfd{listener_, POLLIN, 0};
      // The 50 ms timeout bounds how long the destructor waits for stop_ to be seen. A timeout or
      // an error just goes round the loop again.
      if (poll(&pfd, 1, 50) != 1) continue;
      const int fd = accept(listener_, nullptr, nullptr);
      // One thread per connection, so concurrent senders are served at once. Only this thread
      // touches sessions_ until the destructor joins it.
      if (fd >= 0) sessions_.emplace_back([this, fd] { Serve(fd); });
    }
  }
  void Serve(int fd) {
    auto say = [fd](const char* text) { send(fd, text, std::strlen(text), MSG_NOSIGNAL); };
    say("220 sink\r\n");
    std::string buffer;
    bool inData = false;
    char chunk[65536];
    for (;;) {
      const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      // TCP may split or join lines, so bytes pile up in buffer and only whole CRLF-ended lines
      // are handled. A partial line waits there for the next recv.
      buffer.append(chunk, static_cast<std::size_t>(n));
      std::size_t pos;
      while ((pos = buffer.find("\r\n")) != std::string::npos) {
        const std::string line = buffer.substr(0, pos);
        buffer.erase(0, pos + 2);
        // Inside DATA every line is body and gets no reply. Only "." alone ends it, so a
        // dot-stuffed line such as ".." stays body.
        if (inData) {
          if (line == ".") {
            inData = false;
            ++delivered_;
            say("250 ok\r\n");
          }
        } else if (line.rfind("DATA", 0) == 0) {
          inData = true;
          say("354 go\r\n");
        } else if (line.rfind("QUIT", 0) == 0) {
          say("221 bye\r\n");
        } else {
          say("250 ok\r\n");
        }
      }
    }
    close(fd);
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<long> delivered_{0};
  std::thread thread_;
  std::vector<std::thread> sessions_;
};

// The header counts toward bodyBytes, and whole lines are appended until the size is reached, so
// the result can exceed bodyBytes by up to one line.
std::string Message(std::size_t bodyBytes) {
  std::string text = "From: fax@gateway.test\r\nTo: a@one.test\r\nSubject: bench\r\n\r\n";
  while (text.size() < bodyBytes) text += "A line of the fax notification text, 60 characters long...\n";
  return text;
}

// One connection per message, as the gateway sends notifications.
void BM_DeliverOneConnectionEach(benchmark::State& state) {
  SmtpSink sink;
  const std::string text = Message(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    CSendSMTP mail;
    mail.smarthost = "127.0.0.1";
    mail.port = sink.Port();
    mail.sender = "fax@gateway.test";
    mail.recipients = {"a@one.test"};
    mail.heloName = "bench";
    mail.text = text;
    mail.spoolDirectory = "/nonexistent";  // a failure would show as a missing delivery
    if (mail.SendMessage("one.test", "127.0.0.1", "one.test", sink.Port()) != 0)
      state.SkipWithError("delivery failed");
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
// 2 << 10 is 2,048 bytes and 256 << 10 is 262,144. Real time is reported because the sink's work
// runs on its own threads.
BENCHMARK(BM_DeliverOneConnectionEach)->Arg(2 << 10)->Arg(256 << 10)->UseRealTime();

void BM_DeliverEightSendersAtOnce(benchmark::State& state) {
  // One sink is shared by all eight threads. Thread 0 also deletes it, after the loop end, which
  // is a barrier too, so no thread is still sending.
  static SmtpSink* sink = nullptr;
  if (state.thread_index() == 0) sink = new SmtpSink();
  // Google Benchmark starts the threads together; thread 0 set the sink up
  // before the timed loop is entered by anyone (the loop start is a barrier).
  const std::string text = Message(2 << 10);
  for (auto _ : state) {
    CSendSMTP mail;
    mail.sender = "fax@gateway.test";
    mail.recipients = {"a@one.test"};
    mail.heloName = "bench";
    mail.text = text;
    if (mail.SendMessage("one.test", "127.0.0.1", "one.test", sink->Port()) != 0)
      state.SkipWithError("delivery failed");
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    delete sink;
    sink = nullptr;
  }
}
BENCHMARK(BM_DeliverEightSendersAtOnce)->Threads(8)->UseRealTime();

void BM_EncodeData(benchmark::State& state) {
  const std::string text = Message(1 << 20);
  // 1 << 20 asks for at least 1,048,576 bytes of message text.
  for (auto _ : state) benchmark::DoNotOptimize(EncodeSmtpData(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_EncodeData);

void BM_DecodeMxAnswer(benchmark::State& state) {
  // A real answer with two compressed MX records (dnsmasq).
  const std::vector<uint8_t> packet = {
      0x00, 0x07, 0x85, 0x80, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x03, 0x74, 0x77, 0x6f,
      0x04, 0x74, 0x65, 0x73, 0x74, 0x00, 0x00, 0x0f, 0x00, 0x01, 0xc0, 0x0c, 0x00, 0x0f, 0x00, 0x01,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x11, 0x00, 0x0a, 0x04, 0x6d, 0x78, 0x31, 0x30, 0x03, 0x74, 0x77,
      0x6f, 0x04, 0x74, 0x65, 0x73, 0x74, 0x00, 0xc0, 0x0c, 0x00, 0x0f, 0x00, 0x01, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x11, 0x00, 0x14, 0x04, 0x6d, 0x78, 0x32, 0x30, 0x03, 0x74, 0x77, 0x6f, 0x04, 0x74,
      0x65, 0x73, 0x74, 0x00};
  CDNSRequest request;
  for (auto _ : state) {
    // The same request object decodes the same packet in every iteration.
    benchmark::DoNotOptimize(request.Received(packet.data(), packet.size()));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeMxAnswer);

}  // namespace
