// Feeds arbitrary bytes through the line assembly into a POP3 session whose
// mailbox lies in a scratch directory, and checks that every reply is whole
// CR LF lines and that logon never succeeds for a name that could leave the
// mailbox directory.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "gateway/servers/CommandLine.h"
#include "gateway/servers/Pop3ServerSession.h"
#include "gateway/shell/LineAssembler.h"
#include "platform/sys/SysPaths.h"

namespace {

class AnyName : public UserDirectory {
 public:
  // Every name is "configured" with the password "pw", so only the name
  // check stands between a hostile USER and the file system.
  bool LookupPassword(const std::string&, std::string& password) const override {
    password = "pw";
    return true;
  }
};

// Removed with everything the sessions created in it when the process ends.
class ScratchSpool {
 public:
  ScratchSpool() {
    std::string pattern = sys::JoinPath(sys::TempDirectory(), "pell-pop3-fuzz-XXXXXX");
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~ScratchSpool() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const AnyName users;
  static const ScratchSpool spool;
  if (spool.Path().empty()) std::abort();
  Pop3ServerSession session(spool.Path(), &users);
  LineAssembler assembler;
  std::string lastUser;
  assembler.Feed(std::string_view(reinterpret_cast<const char*>(data), size),
                 [&](const std::string& line, const LineFraming& framing) {
                   std::string reply = session.ProcessFramedLine(line, framing);
                   if (reply.size() < 2 || reply.compare(reply.size() - 2, 2, "\r\n") != 0) std::abort();
                   CommandLine command = SplitCommandLine(line);
                   if (command.verb == "user") lastUser = command.argument;
                   if (command.verb == "pass" && reply.rfind("+OK", 0) == 0 && !IsSafeMailboxName(lastUser))
                     std::abort();
                   return !session.IsFinished();
                 });
  return 0;
}
