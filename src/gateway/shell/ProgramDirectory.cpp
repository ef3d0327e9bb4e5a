// See ProgramDirectory.h.
#include "gateway/shell/ProgramDirectory.h"

#include <cstdlib>
#include <filesystem>

#include "gateway/shell/MailTemplateFiles.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/SysPaths.h"
#include "trace/TraceLine.h"

std::string ProgramDirectory() { return sys::JoinPath(sys::ApplicationDataDir(), "pellgate"); }

std::string InstalledResourcesDirectory() {
  // A non-empty PELL_RESOURCES_DIR is returned as it is, without checking that it exists.
  if (const char* forced = std::getenv("PELL_RESOURCES_DIR"); forced && *forced) return forced;
  // Installed: <prefix>/bin/pellgate beside <prefix>/share/pellgate, wherever
  // the prefix ended up (a DESTDIR, a package unpacked under another root).
  std::error_code ec;
  // /proc/self/exe names the running binary with symlinks resolved, so /opt/p/bin/pellgate gives
  // /opt/p/share/pellgate. If reading it fails, or that directory has no templates subfolder, the
  // build-time default is used.
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    std::filesystem::path installed = program.parent_path().parent_path() / "share" / "pellgate";
    if (std::filesystem::is_directory(installed / "templates", ec)) return installed.string();
  }
  return PELL_DEFAULT_RESOURCES_DIR;  // the source tree of an uninstalled build
}

void SeedProgramDirectory(const std::string& language) {
  const std::string target = ProgramDirectory();
  if (!sys::EnsureDirectory(target)) {
    TraceLine("Cannot create the program directory %s", target.c_str());
    return;
  }
  const std::string source = sys::JoinPath(sys::JoinPath(InstalledResourcesDirectory(), "templates"), language);
  for (const char* name : kMailTemplateFileNames) {
    std::string destination = sys::JoinPath(target, name);
    std::error_code ec;
    // An existing file is kept whether edited or not. An error while checking counts as absent, so
    // the copy is attempted.
    if (std::filesystem::exists(destination, ec)) continue;
    std::string content;
    if (sys::ReadWholeFile(sys::JoinPath(source, name), content)) continue;  // no default installed
    // A failed write is only traced, and the remaining template names are still tried.
    if (auto error = sys::WriteFileAtomically(destination, content, 0644)) {
      TraceLine("Cannot seed %s: %s", destination.c_str(), error.message().c_str());
    }
  }
}

std::string LanguageOfEnvironment() {
  // The first non-empty variable decides on its own: LC_ALL=C with LANG=de_DE.UTF-8 gives "en",
  // and "de_AT" gives "de".
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return std::string(value).rfind("de", 0) == 0 ? "de" : "en";
  }
  return "en";
}
