// See WebSecret.h.
#include "gateway/shell/WebSecret.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gateway/shell/RandomPassword.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/SysPaths.h"
#include "trace/TraceLine.h"

namespace shell {
namespace {

// 43 letters of a 32-letter alphabet: 215 bits.
constexpr std::size_t kTokenLength = 43;

// A token read back must be exactly kTokenLength characters, all from kPasswordAlphabet; one extra
// character or a space makes it malformed.
bool WellFormed(const std::string& token) {
  if (token.size() != kTokenLength) return false;
  return token.find_first_not_of(kPasswordAlphabet) == std::string::npos;
}

std::string Problem(const std::string& path, const std::string& what) {
  return "web secret " + path + ": " + what;
}

enum class Stored { kUsable, kMissing, kUnreadable, kMalformed, kOpenToOthers };

struct ReadOutcome {
  Stored stored;
  WebSecret secret;
};

ReadOutcome ReadToken(const std::string& path) {
  // O_NOFOLLOW makes a symbolic link at the path fail to open, so it counts as unreadable rather
  // than being followed.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    int error = errno;
    return {error == ENOENT ? Stored::kMissing : Stored::kUnreadable, {"", Problem(path, std::strerror(error))}};
  }
  struct stat info {};
  std::string text;
  char buffer[256];
  ssize_t got = 0;
  // Only a regular file is read, and reading stops once 4096 bytes are held (at most one buffer
  // more), so a huge file cannot fill memory.
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  while (ok && (got = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 4096) text.append(buffer, got);
  ::close(fd);
  if (!ok || got < 0) return {Stored::kUnreadable, {"", Problem(path, "cannot be read")}};
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // Trailing newlines and carriage returns are stripped first, since CreateToken writes the token
  // followed by a newline.
  if (!WellFormed(text)) return {Stored::kMalformed, {"", Problem(path, "is not a token made by pellgate")}};
  // Permissions are checked after the form, so a malformed file open to others reports malformed;
  // any group or other bit, or an owner other than the effective user, rejects it.
  if ((info.st_mode & 077) != 0 || info.st_uid != ::geteuid()) {
    return {Stored::kOpenToOthers, {"", Problem(path, "is open to other users")}};
  }
  return {Stored::kUsable, {text, ""}};
}

// Writes a fresh token under a temporary name, then links it to `path`; a
// link never replaces, so a token someone else made meanwhile wins.
std::string CreateToken(const std::string& path, bool replace) {
  // The random suffix keeps two creators from writing the same temporary file.
  std::string temporary = path + ".new-" + RandomPassword(8);
  if (std::error_code error = sys::WriteFileAtomically(temporary, RandomPassword(kTokenLength) + "\n", 0600)) {
    return Problem(path, "cannot be written: " + error.message());
  }
  // A replaced token is removed first because link() fails with EEXIST on an existing name.
  if (replace) ::unlink(path.c_str());
  int linked = ::link(temporary.c_str(), path.c_str());
  int linkError = errno;
  ::unlink(temporary.c_str());
  // EEXIST means another caller linked its token first; that token stays, and the caller reads it
  // back.
  if (linked != 0 && linkError != EEXIST) return Problem(path, std::string("cannot be written: ") + std::strerror(linkError));
  sys::SyncDirectory(path.substr(0, path.rfind('/')));
  return "";
}

}  // namespace

std::string WebSecretPath() { return sys::JoinPath(sys::JoinPath(sys::ConfigDir(), "pellgate"), "web-secret"); }

WebSecret ReadWebSecret(const std::string& path) { return ReadToken(path).secret; }

WebSecret LoadOrCreateWebSecret(const std::string& path) {
  ReadOutcome outcome = ReadToken(path);
  // An unreadable file is reported, not replaced: only missing, malformed or open files get a new
  // token.
  if (outcome.stored == Stored::kUsable || outcome.stored == Stored::kUnreadable) return outcome.secret;
  if (!sys::EnsureDirectory(path.substr(0, path.rfind('/')))) return {"", Problem(path, "no directory for it")};
  bool replace = outcome.stored != Stored::kMissing;
  if (replace) TraceLine("Replacing the web secret: %s", outcome.secret.error.c_str());
  if (std::string error = CreateToken(path, replace); !error.empty()) return {"", error};
  // Reading back returns whichever token won the link, so concurrent callers agree.
  return ReadWebSecret(path);
}

bool SameSecret(std::string_view given, std::string_view stored) {
  if (given.size() != stored.size()) return false;
  unsigned char difference = 0;
  // Differences are OR-ed over every byte instead of stopping at the first mismatch.
  for (std::size_t i = 0; i < stored.size(); ++i) difference |= static_cast<unsigned char>(given[i] ^ stored[i]);
  return difference == 0;
}

}  // namespace shell
