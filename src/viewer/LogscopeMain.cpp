// logscope: the trace viewer. Interactive terminal program by default;
// --follow prints lines for scripts.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "trace/TraceLine.h"
#include "viewer/FollowMode.h"
#include "viewer/LogscopeScreen.h"
#include "viewer/TraceReceiver.h"
#include "viewer/TraceViewer.h"
#include "viewer/ViewerMenus.h"

namespace {

// Printed both for --help (exit 0) and after an unknown argument (exit 2).
void PrintUsage() {
  std::puts(
      "usage: logscope [--socket PATH]\n"
      "       logscope --follow [--filter PREFIX] [--output FILE] [--socket PATH]\n"
      "Receives the trace lines of pellgate and pelltrans on the per-user trace\n"
      "socket ($XDG_RUNTIME_DIR/logscope.sock, else /tmp/logscope-<uid>.sock).");
}

}  // namespace

int main(int argc, char** argv) {
  // Menus carry UTF-8 umlauts; without the user's locale installed, still draw them.
  if (!std::setlocale(LC_ALL, "")) std::setlocale(LC_ALL, "C.UTF-8");
  bool follow = false;
  std::string filter;
  std::string output;
  // Defaults to the per-user channel path; --socket overrides it.
  std::string socketPath = trace::ChannelPath();
  // A value option takes the next argument only when one remains, so a trailing --filter, --output
  // or --socket with no value falls into the unknown-argument branch.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool hasValue = i + 1 < argc;
    if (arg == "--follow") {
      follow = true;
    } else if (arg == "--filter" && hasValue) {
      filter = argv[++i];
    } else if (arg == "--output" && hasValue) {
      output = argv[++i];
    } else if (arg == "--socket" && hasValue) {
      socketPath = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      PrintUsage();
      return 0;
    } else {
      std::fprintf(stderr, "logscope: unknown argument %s\n", arg.c_str());
      PrintUsage();
      return 2;
    }
  }

  // The socket is bound before either mode starts, so a second viewer on the same path fails here
  // with exit 1.
  TraceReceiver receiver;
  std::string error;
  if (!receiver.Open(socketPath, error)) {
    std::fprintf(stderr, "logscope: %s\n", error.c_str());
    return 1;
  }
  // Follow mode never builds the screen, the menus or the line store.
  if (follow) return RunFollowMode(receiver, filter, output);

  TraceViewer viewer;
  // The texts come from LC_ALL, LC_MESSAGES or LANG. The screen keeps a reference to them, which
  // stays valid because TextsFor returns function statics.
  LogscopeScreen screen(viewer, receiver, viewer::TextsFor(viewer::LocaleIsGerman()));
  return screen.Run();
}
