// See MailSeal.h.
#include "gateway/servers/MailSeal.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/sys/AtomicFile.h"
#include "platform/sys/TempNames.h"

namespace {
constexpr const char* kAttribute = "user.pellgate.seal";
constexpr int kNameAttempts = 100;

std::string DirectoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  // A path with no slash lies in the current directory, ".".
  return slash == std::string::npos ? "." : path.substr(0, slash);
}
}  // namespace

void MailSeal::Add(std::string_view text) {
  for (unsigned char c : text) {
    // One FNV-1a step per byte; the state carries between calls, so adding a text in chunks gives
    // the same seal as adding it whole.
    hash_ ^= c;
    hash_ *= 1099511628211ull;
  }
  length_ += text.size();
}

std::string MailSeal::Text() const {
  char text[48];
  // A 5-byte text, for example, gives "5 " followed by its hash as 16 lower-case hex digits,
  // zero-padded.
  std::snprintf(text, sizeof(text), "%zu %016" PRIx64, length_, hash_);
  return text;
}

bool MailSeal::WriteTo(int fd) const {
  std::string text = Text();
  return ::fsetxattr(fd, kAttribute, text.data(), text.size(), 0) == 0;
}

bool MailSeal::Holds(const std::string& path) {
  char stored[64];
  ssize_t size = ::getxattr(path.c_str(), kAttribute, stored, sizeof(stored));
  // A missing attribute, or one longer than the 64-byte buffer (getxattr then fails), counts as no
  // seal.
  if (size <= 0) return false;
  std::string text;
  // A nonzero result from ReadWholeFile is taken as a failed read.
  if (sys::ReadWholeFile(path, text)) return false;
  MailSeal seal;
  seal.Add(text);
  return seal.Text() == std::string(stored, std::size_t(size));
}

bool RescueSealedMail(const std::string& path) {
  if (path.size() < 4 || path.compare(path.size() - 4, 4, ".tmp") != 0 || !MailSeal::Holds(path)) return false;
  std::string directory = DirectoryOf(path);
  std::string target = path.substr(0, path.size() - 4) + ".eml";
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
      return !sys::SyncDirectory(directory);
    if (errno != EEXIST) return false;
    // Its .eml name is taken by a later mail: reserve another.
    std::string reserved = sys::CreateUniqueFile(directory, "fax_", ".tmp");
    if (reserved.empty()) return false;
    ::unlink(reserved.c_str());
    target = reserved.substr(0, reserved.size() - 4) + ".eml";
  }
  return false;
}
