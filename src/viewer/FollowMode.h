// logscope --follow: prints trace lines as they arrive, for scripts and
// systemd journals. No screen, no storage.
#pragma once

#include <string>

#include "viewer/TraceReceiver.h"

// Writes every received line that begins with `filter` as "%s\n" to `output`
// (standard output when empty) until SIGINT or SIGTERM. Returns the exit code.
int RunFollowMode(TraceReceiver& receiver, const std::string& filter, const std::string& output);
