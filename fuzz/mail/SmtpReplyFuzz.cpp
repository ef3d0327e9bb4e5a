// SMTP replies from a server we do not control, split across reads at any
// point: every reply taken is well formed (three digits on each line, "-"
// on all but the last, the code from the last), and nothing crashes.
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "mail/SmtpReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::size_t split = data[0] % size;
  const char* text = reinterpret_cast<const char*>(data + 1);
  const std::size_t length = size - 1;
  SmtpReplyReader reader;
  SmtpReply reply;
  SmtpReplyReader::Result result;
  auto drain = [&] {
    while (reader.TakeReply(reply, result)) {
      if (result != SmtpReplyReader::Result::kOk) continue;
      if (reply.lines.empty() || reply.code < 0 || reply.code > 999) std::abort();
      for (std::size_t i = 0; i < reply.lines.size(); ++i) {
        const std::string& line = reply.lines[i];
        if (line.size() < 3 || line.find('\n') != std::string::npos) std::abort();
        const bool last = i + 1 == reply.lines.size();
        if (!last && (line.size() < 4 || line[3] != '-')) std::abort();
      }
      if (std::stoi(reply.lines.back().substr(0, 3)) != reply.code) std::abort();
    }
  };
  reader.Feed(text, std::min(split, length));
  drain();
  if (split < length) reader.Feed(text + split, length - split);
  drain();
  return 0;
}
