// Where the gateway keeps its files. Every path comes from XDG_* or HOME, so a
// whole run can be isolated under one temporary HOME.
#pragma once

#include <string>

namespace sys {

// "Application data": $XDG_DATA_HOME, default ~/.local/share.
std::string ApplicationDataDir();
// "Common application data": $PELL_COMMON_DATA_DIR, default the same root.
std::string CommonApplicationDataDir();
// $XDG_CONFIG_HOME, default ~/.config.
std::string ConfigDir();
// $XDG_RUNTIME_DIR, default /tmp (sockets of the trace channel and the viewer).
std::string RuntimeDir();
// $TMPDIR, default /tmp.
std::string TempDirectory();

// Creates the directory and its parents (mode 0700 for new ones). True when it
// exists afterwards.
bool EnsureDirectory(const std::string& path);

// Joins two path pieces with exactly one '/'.
std::string JoinPath(const std::string& dir, const std::string& name);

}  // namespace sys
