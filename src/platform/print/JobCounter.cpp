// See JobCounter.h.
#include "platform/print/JobCounter.h"

#include <algorithm>
#include <charconv>

#include "platform/sys/AtomicFile.h"

namespace print {
namespace {

// Changes with every start of the machine; empty where the kernel has none.
std::string BootId() {
  std::string id;
  if (sys::ReadWholeFile("/proc/sys/kernel/random/boot_id", id)) return {};
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

uint64_t LeadingNumber(const std::string& text) {
  uint64_t value = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && p != text.data() ? value : 0;
}

}  // namespace

JobCounter::JobCounter(std::string sequencePath)
    : sequencePath_(std::move(sequencePath)), runPath_(sequencePath_ + ".run") {}

uint64_t JobCounter::StoredNumber(const std::string& path) const {
  std::string text;
  return sys::ReadWholeFile(path, text) ? 0 : LeadingNumber(text);
}

// The run file's count holds only for the boot that wrote it: a crash may
// have lost its later versions, but never the mark.
uint64_t JobCounter::NextOfThisBoot(const std::string& bootId) const {
  std::string text;
  if (bootId.empty() || sys::ReadWholeFile(runPath_, text)) return 0;
  const auto space = text.find(' ');
  if (space == std::string::npos || text.compare(space + 1, bootId.size(), bootId) != 0 ||
      text.size() < space + 1 + bootId.size() + 1 || text[space + 1 + bootId.size()] != '\n')
    return 0;
  return LeadingNumber(text);
}

uint64_t JobCounter::Next(uint64_t atLeast, std::error_code& error) {
  const std::string bootId = BootId();
  const uint64_t mark = StoredNumber(sequencePath_);
  const uint64_t ofThisBoot = NextOfThisBoot(bootId);
  const uint64_t next = std::max({uint64_t{1}, atLeast, ofThisBoot == 0 ? mark : ofThisBoot});
  if (next + 1 > mark) {
    error = sys::WriteFileAtomically(sequencePath_, std::to_string(next + kBlock) + "\n");
    if (error) return 0;
  }
  // Lost in a crash at worst, and then the mark holds.
  if (!bootId.empty()) sys::WriteWorkingFile(runPath_, std::to_string(next + 1) + " " + bootId + "\n");
  return next;
}

}  // namespace print
