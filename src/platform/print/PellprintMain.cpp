// pellprint: the administrator's view of the print system.
//   pellprint list                      printers, the default marked with '*'
//   pellprint add NAME [driver=D] [port=P] [resolution=DPI] [paper=A4|Letter|Legal]
//   pellprint default [NAME]            show or set the user's default printer
//   pellprint submit PRINTER FILE [TITLE]   the "printto" verb (title: file name)
//   pellprint jobs PRINTER              waiting jobs of a built-in queue printer
#include <cstdio>
#include <string>
#include <vector>

#include "platform/print/BuiltinQueue.h"
#include "platform/print/PrintBackend.h"
#include "platform/print/PrinterList.h"
#include "platform/print/ShellPrintTo.h"

namespace {

// Exit status 2 marks a usage error; Report uses 1 for a failed call.
int Usage() {
  std::fprintf(stderr,
               "usage: pellprint list | add NAME [driver=D] [port=P] [resolution=DPI] [paper=P]\n"
               "       | default [NAME] | submit PRINTER FILE [TITLE] | jobs PRINTER\n");
  return 2;
}

// A job line is printed only when the result carries a nonzero id. A successful add or default
// therefore prints nothing.
int Report(const print::PrintResult& r, const char* what) {
  if (!r.ok) {
    std::fprintf(stderr, "pellprint: %s\n", r.error.c_str());
    return 1;
  }
  if (r.jobId) std::printf("%s: job %llu\n", what, static_cast<unsigned long long>(r.jobId));
  return 0;
}

// Printers the backend lists but cannot open are skipped without a message.
int List(print::PrintBackend& backend) {
  std::string def = backend.DefaultPrinter();
  for (const auto& name : backend.PrinterNames()) {
    auto info = backend.OpenPrinter(name);
    if (!info) continue;
    std::printf("%c %s\tdriver=%s port=%s resolution=%d paper=%s\n", name == def ? '*' : ' ', name.c_str(),
                info->driverName.c_str(), info->portName.c_str(), info->dpi, info->paper.c_str());
  }
  return 0;
}

// args[0] is the name. Every further argument must be a known "key=value", or the whole command is
// a usage error. atoi turns a non-number resolution into 0 and leaves the range check to
// AddPrinter. This always writes into the built-in queue, whatever backend is configured.
int Add(const std::vector<std::string>& args) {
  print::PrinterInfo info;
  info.name = args[0];
  for (std::size_t i = 1; i < args.size(); ++i) {
    auto eq = args[i].find('=');
    if (eq == std::string::npos) return Usage();
    std::string key = args[i].substr(0, eq), value = args[i].substr(eq + 1);
    if (key == "driver") info.driverName = value;
    else if (key == "port") info.portName = value;
    else if (key == "paper") info.paper = value;
    else if (key == "resolution") info.dpi = std::atoi(value.c_str());
    else return Usage();
  }
  print::BuiltinQueue queue(print::PrintersDirectory());
  return Report(queue.AddPrinter(info), "add");
}

// Reads the built-in queue directly, so it lists jobs only for printers of that queue.
int Jobs(const std::string& printer) {
  print::BuiltinQueue queue(print::PrintersDirectory());
  if (!queue.OpenPrinter(printer)) {
    std::fprintf(stderr, "pellprint: no printer named \"%s\"\n", printer.c_str());
    return 1;
  }
  for (const auto& t : queue.PendingJobs(printer)) {
    std::printf("%llu\t%s\t%s\t%s\t%s\t%s\n", static_cast<unsigned long long>(t.jobId), t.submitted.c_str(),
                t.user.c_str(), t.format.c_str(), t.originalFileName.c_str(), t.documentName.c_str());
  }
  return 0;
}

}  // namespace

// The backend is opened before dispatch. A note about an unknown backend name is therefore printed
// for every command, even one that ends in the usage text.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  const std::string command = args[0];
  args.erase(args.begin());
  std::string note;
  auto backend = print::OpenPrintBackend(&note);
  if (!note.empty()) std::fprintf(stderr, "pellprint: %s\n", note.c_str());

  if (command == "list" && args.empty()) return List(*backend);
  if (command == "add" && !args.empty()) return Add(args);
  // With no default printer, the command exits 1 without printing anything.
  if (command == "default" && args.empty()) {
    std::string name = backend->DefaultPrinter();
    if (name.empty()) return 1;
    std::printf("%s\n", name.c_str());
    return 0;
  }
  if (command == "default" && args.size() == 1) return Report(backend->SetDefaultPrinter(args[0]), "default");
  // With two arguments ShellPrintTo gets the file (args[1]) and the printer (args[0]) in that
  // order. With three, SubmitFile takes the third as the title.
  if (command == "submit" && args.size() == 2) return Report(print::ShellPrintTo(*backend, args[1], args[0]), "submit");
  if (command == "submit" && args.size() == 3) return Report(backend->SubmitFile(args[0], args[1], args[2]), "submit");
  if (command == "jobs" && args.size() == 1) return Jobs(args[0]);
  return Usage();
}
