// Peak memory of parsing one large mail, as the process's high-water mark
// (ru_maxrss) and the resident size before and after Parse, beside the
// sizes that explain them.
// Usage: mail_parse_memory --write FILE   writes the 20 MB-attachment mail
//        mail_parse_memory FILE           reads it, parses it, reports
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "MailBenchInputs.h"
#include "mail/CMailMessage.h"
#include "platform/sys/AtomicFile.h"

namespace {

double PeakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

// Resident now, from /proc/self/statm (pages).
double ResidentMegabytes() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

std::size_t DecodedBytes(const CMimePart& part) {
  std::size_t total = part.body.Length();
  for (const auto& child : part.children) total += DecodedBytes(*child);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
    if (std::error_code error = sys::WriteFileAtomically(argv[2], LargeMail())) {
      std::fprintf(stderr, "mail_parse_memory: cannot write %s: %s\n", argv[2], error.message().c_str());
      return 1;
    }
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: mail_parse_memory [--write] FILE\n");
    return 2;
  }
  const double atStart = PeakMegabytes();
  std::string text;
  if (std::error_code error = sys::ReadWholeFile(argv[1], text)) {
    std::fprintf(stderr, "mail_parse_memory: cannot read %s: %s\n", argv[1], error.message().c_str());
    return 1;
  }
  const double afterRead = PeakMegabytes(), residentAfterRead = ResidentMegabytes();
  CMailMessage message;
  message.Parse(text);
  const double afterParse = PeakMegabytes(), residentAfterParse = ResidentMegabytes();
  const std::size_t decoded = message.root ? DecodedBytes(*message.root) : 0;
  std::printf("input %.1f MB, decoded bodies %.1f MB\n", static_cast<double>(text.size()) / 1048576.0,
              static_cast<double>(decoded) / 1048576.0);
  std::printf("peak RSS: %.1f MB at start, %.1f MB after reading, %.1f MB after parsing (+%.1f MB)\n", atStart,
              afterRead, afterParse, afterParse - afterRead);
  std::printf("resident: %.1f MB after reading, %.1f MB after parsing (+%.1f MB)\n", residentAfterRead,
              residentAfterParse, residentAfterParse - residentAfterRead);
  return 0;
}
