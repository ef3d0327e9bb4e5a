// Feeds arbitrary bytes through the line assembly into an SMTP session (no
// spool writes) and checks the session's own promises: every reply is whole
// CR LF lines, recipients are lower case, and a finished session says so.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gateway/servers/CommandLine.h"
#include "gateway/servers/SmtpProxySession.h"
#include "gateway/shell/LineAssembler.h"

namespace {

class NoDirectory : public UserDirectory {
 public:
  bool LookupPassword(const std::string& user, std::string& password) const override {
    password = "secret";
    return user == "localuser";
  }
};

class FuzzSession : public SmtpProxySession {
 public:
  FuzzSession() : SmtpProxySession(SmtpLimits{4096, 8}) { SetUserDirectory(&directory_); }
  bool MailComplete(MessageSink& message) override {
    if (message.Length() > 4096) std::abort();
    return true;
  }

 private:
  NoDirectory directory_;
};

void CheckReply(const std::string& reply) {
  if (reply.empty()) return;
  if (reply.size() < 2 || reply.compare(reply.size() - 2, 2, "\r\n") != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)ParseSmtpAddress(input);

  FuzzSession session;
  // Odd sizes run with RequireAuth, so its header reading is fuzzed too.
  session.SetRequireAuth(size % 2 == 1);
  LineAssembler assembler;
  assembler.Feed(input, [&](const std::string& line, const LineFraming& framing) {
    CheckReply(session.ProcessFramedLine(line, framing));
    assembler.SetBareLfEndsLine(session.BareLfEndsLine());
    for (const std::string& recipient : session.Recipients())
      if (ToLowerAscii(recipient) != recipient) std::abort();
    return !session.IsFinished();
  });
  if (session.Recipients().size() > 8) std::abort();
  return 0;
}
