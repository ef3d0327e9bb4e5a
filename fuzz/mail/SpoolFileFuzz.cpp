// Spool files are ours, but a crash, a full disk or an administrator's editor
// may leave anything there: reading one must never crash, and what reads
// back must write out and read back the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mail/SpoolFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SpoolEntry entry;
  std::string error;
  if (!ParseSpoolFile(std::string_view(reinterpret_cast<const char*>(data), size), entry, error)) return 0;
  SpoolEntry again;
  if (!ParseSpoolFile(FormatSpoolFile(entry), again, error)) std::abort();
  if (again.sender != entry.sender || again.recipients != entry.recipients || again.msgId != entry.msgId ||
      again.smarthost != entry.smarthost || again.scheduleTime != entry.scheduleTime || again.tries != entry.tries ||
      again.offline != entry.offline || again.important != entry.important || again.text != entry.text)
    std::abort();
  return 0;
}
