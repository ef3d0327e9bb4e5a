// See FollowMode.h.
#include "viewer/FollowMode.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>

namespace {

// Set only by the signal handler; sig_atomic_t keeps the handler's write whole.
volatile std::sig_atomic_t gStop = 0;

void OnSignal(int) { gStop = 1; }

}  // namespace

int RunFollowMode(TraceReceiver& receiver, const std::string& filter, const std::string& output) {
  std::FILE* out = stdout;
  if (!output.empty()) {
    out = std::fopen(output.c_str(), "a");
    if (!out) {
      std::fprintf(stderr, "logscope: cannot open %s: %s\n", output.c_str(), std::strerror(errno));
      return 1;
    }
  }
  struct sigaction action{};
  action.sa_handler = OnSignal;
  // With sa_flags left zero, a signal breaks poll off with EINTR, which is not treated as an
  // error, and the loop then sees gStop.
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  while (!gStop) {
    pollfd fd{receiver.Descriptor(), POLLIN, 0};
    if (::poll(&fd, 1, -1) < 0 && errno != EINTR) break;
    // Drains every pending entry after each wakeup; a non-empty filter keeps only texts that begin
    // with it.
    while (auto text = receiver.Next()) {
      if (!filter.empty() && text->compare(0, filter.size(), filter) != 0) continue;
      std::fwrite(text->data(), 1, text->size(), out);
      std::fputc('\n', out);
    }
    std::fflush(out);
  }
  if (out != stdout) std::fclose(out);
  return 0;
}
