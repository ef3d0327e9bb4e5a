// What a POP3 server we do not control sends, as one stream after our
// commands: greeting, logon answers, STAT, the LIST and UIDL lists, RETR data
// with dot-stuffing, DELE answers. The client must not crash, must hand over
// only whole CR LF lines within its size limit, and must end at the end of
// the stream without waiting.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "mail/CMailMessage.h"
#include "mail/CPOP3Client.h"
#include "mail/ClientSocket.h"

namespace {

constexpr std::size_t kMaxInput = 64 * 1024;  // fits a socket pair's buffer

class CheckingClient : public CPOP3Client {
 public:
  bool OnMail(const std::string& text, CMailMessage& message) override {
    (void)message;
    if (text.size() > sizeLimit) std::abort();
    if (!text.empty() && text.compare(text.size() - 2, 2, "\r\n") != 0) std::abort();
    for (std::size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', lf + 1))
      if (lf == 0 || text[lf - 1] != '\r') std::abort();
    // Refusing every other mail also runs the path that sends no DELE.
    return (++handed_ % 2) == 1;
  }
  bool AlreadyTaken(const std::string& uid) override { return uid == "taken"; }

 private:
  int handed_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  if (size > 0 && write(fds[0], data, size) != static_cast<ssize_t>(size)) std::abort();
  shutdown(fds[0], SHUT_WR);

  auto socket = std::make_unique<ClientSocket>();
  socket->Adopt(fds[1]);
  CheckingClient client;
  client.SetLogSink([](const std::string&) {});
  client.userName = "fax";
  client.password = "secret";
  client.timeoutMs = 2000;
  client.sizeLimit = 2048;
  client.Connect(std::move(socket), "fuzz.test");
  for (int number : client.MessageNumbers())
    if (number <= 0) std::abort();
  client.GetAllMails();
  client.Disconnect();
  close(fds[0]);
  return 0;
}
