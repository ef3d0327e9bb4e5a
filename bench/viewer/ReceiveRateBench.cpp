// How fast the viewer takes in trace lines: a child process pushes short
// lines as fast as non-blocking sends allow (dropping on a full queue, as the
// gateway does); the viewer receives and stores them. Counters report lines
// attempted, accepted by the kernel, and received, and the receive rate.
#include <benchmark/benchmark.h>

#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "trace/TraceLine.h"
#include "viewer/TraceReceiver.h"
#include "viewer/TraceViewer.h"

namespace {

constexpr int kLines = 1'000'000;

// Runs in the child: sends kLines records, writes the accepted count to `report`.
[[noreturn]] void SendLines(const std::string& path, int report) {
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  long accepted = 0;
  for (int i = 0; i < kLines; ++i) {
    std::string record = trace::BuildRecord("VELKOR: line " + std::to_string(i));
    if (::sendto(fd, record.data(), record.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&addr),
                 sizeof(addr)) >= 0)
      ++accepted;
  }
  std::string end = trace::BuildRecord("END");
  // The end marker must arrive: wait for room rather than drop it.
  while (::sendto(fd, end.data(), end.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) < 0) {
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, 100);
  }
  (void)!::write(report, &accepted, sizeof(accepted));
  ::_exit(0);
}

void BM_ReceiveAndStore(benchmark::State& state) {
  std::string path = "/tmp/logscope-bench-" + std::to_string(::getpid()) + ".sock";
  long attempted = 0, accepted = 0, received = 0;
  for (auto _ : state) {
    TraceReceiver receiver;
    std::string error;
    if (!receiver.Open(path, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    TraceViewer viewer;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
      state.SkipWithError("pipe");
      return;
    }
    pid_t child = ::fork();
    if (child == 0) SendLines(path, pipeFds[1]);
    bool done = false;
    while (!done) {
      pollfd p{receiver.Descriptor(), POLLIN, 0};
      ::poll(&p, 1, 1000);
      while (auto text = receiver.Next()) {
        if (*text == "END") {
          done = true;
          break;
        }
        viewer.Receive(*text);
        ++received;
      }
    }
    long childAccepted = 0;
    (void)!::read(pipeFds[0], &childAccepted, sizeof(childAccepted));
    ::waitpid(child, nullptr, 0);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    attempted += kLines;
    accepted += childAccepted;
  }
  state.counters["attempted"] = static_cast<double>(attempted);
  state.counters["accepted"] = static_cast<double>(accepted);
  state.counters["received"] = static_cast<double>(received);
  state.counters["lines_per_s"] = benchmark::Counter(static_cast<double>(received), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReceiveAndStore)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
