// XDG base directories and directory creation; see SysPaths.h.
#include "platform/sys/SysPaths.h"

#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <unistd.h>

namespace sys {
namespace {

// Unset and set-but-empty both give "", so every caller treats an empty variable like a missing
// one.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : "";
}

// HOME is tried first, then the password entry of the real user id, then "/tmp", so a path can
// always be built even with no home at all.
std::string HomeDir() {
  if (std::string home = Env("HOME"); !home.empty()) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

std::string EnvOr(const char* name, const std::string& fallback) {
  std::string value = Env(name);
  return value.empty() ? fallback : value;
}

}  // namespace

std::string ApplicationDataDir() { return EnvOr("XDG_DATA_HOME", HomeDir() + "/.local/share"); }
// The fallback is ApplicationDataDir's own result, so without PELL_COMMON_DATA_DIR this still
// follows XDG_DATA_HOME and then HOME.
std::string CommonApplicationDataDir() { return EnvOr("PELL_COMMON_DATA_DIR", ApplicationDataDir()); }
std::string ConfigDir() { return EnvOr("XDG_CONFIG_HOME", HomeDir() + "/.config"); }
std::string RuntimeDir() { return EnvOr("XDG_RUNTIME_DIR", "/tmp"); }
std::string TempDirectory() { return EnvOr("TMPDIR", "/tmp"); }

// Errors from create_directories land in ec and are not looked at; the answer comes from
// is_directory alone, so a directory that already existed counts as success.
bool EnsureDirectory(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return std::filesystem::is_directory(path, ec);
}

// Only one slash on each side is looked at: ("a/", "/b") gives "a/b", ("a", "b") gives "a/b", ("",
// "b") gives "b", while "a//" keeps its extra slash.
std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (name.empty()) return dir;
  bool dirSlash = dir.back() == '/';
  bool nameSlash = name.front() == '/';
  if (dirSlash && nameSlash) return dir + name.substr(1);
  if (dirSlash || nameSlash) return dir + name;
  return dir + "/" + name;
}

}  // namespace sys
