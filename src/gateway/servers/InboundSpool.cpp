// See InboundSpool.h. The unique name is reserved as fax_XXXX.tmp and kept
// until the .eml exists, so no other session can pick the same XXXX and
// overwrite a mail the dispatcher has not yet taken.
#include "gateway/servers/InboundSpool.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/sys/AtomicFile.h"
#include "platform/sys/SysPaths.h"
#include "platform/sys/TempNames.h"

namespace {

constexpr int kNameAttempts = 100;

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::string InboundSpoolDirectory(const std::string& spoolRoot) {
  return sys::JoinPath(spoolRoot, "Incomming");
}

SpoolResult StoreInboundMail(const std::string& directory, std::string_view text) {
  if (!sys::EnsureDirectory(directory)) {
    return {{}, std::error_code(errno ? errno : ENOTDIR, std::generic_category())};
  }
  // Reservations whose .eml name was taken are held until the end, so the
  // next attempt cannot be handed the same name again.
  std::vector<std::string> reservations;
  SpoolResult result{{}, std::make_error_code(std::errc::file_exists)};
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string reserved = sys::CreateUniqueFile(directory, "fax_", ".tmp");
    if (reserved.empty()) {
      result.error = std::error_code(errno ? errno : EIO, std::generic_category());
      break;
    }
    reservations.push_back(reserved);
    std::string target = reserved.substr(0, reserved.size() - 4) + ".eml";
    if (Exists(target)) continue;
    result.error = sys::WriteFileAtomically(target, std::string(text));
    if (!result.error) result.path = target;
    break;
  }
  for (const std::string& reserved : reservations) unlink(reserved.c_str());
  return result;
}

std::string MailIdOfSpoolPath(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  if (name.rfind("fax_", 0) == 0) name.erase(0, 4);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".eml") == 0) name.resize(name.size() - 4);
  return name;
}
