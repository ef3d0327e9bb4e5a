// See ShellPrintDriver.h.
#include "gateway/dispatch/ShellPrintDriver.h"

#include <strings.h>

#include "gateway/dispatch/CVBFaxObjects.h"
#include "gateway/dispatch/CommandTokenizer.h"
#include "gateway/dispatch/DocPrintExit.h"
#include "gateway/dispatch/ExtensionList.h"
#include "gateway/dispatch/ScriptHost.h"
#include "platform/print/PrintBackend.h"
#include "platform/print/ShellPrintTo.h"
#include "platform/sys/SyncBatch.h"
#include "trace/TraceLine.h"

namespace dispatch {
namespace {

constexpr char kScriptPrefix[] = "script:";
constexpr std::size_t kScriptPrefixLength = sizeof(kScriptPrefix) - 1;
// The fax number the script sees: the real number reaches the fax program
// through the hand-over key, not through the script.
constexpr char kScriptFaxNumber[] = "123456";

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// A Windows program would have had its quotes removed by its own argument
// parsing; with an argument vector we do that for it.
std::string WithoutEnclosingQuotes(const std::string& text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
  return text;
}

}  // namespace

std::string ScriptTextOfCommand(const std::string& command) {
  std::size_t begin = command.find_first_not_of(' ', kScriptPrefixLength);
  return begin == std::string::npos ? std::string() : command.substr(begin);
}

std::string ShellPrintDriver::BuildCommand(const std::string& path, const std::string& printer) {
  if (!tableLoaded_) {
    tableLoaded_ = true;  // a missing file counts as loaded: reported once
    if (!table_.LoadFile(context_.commandTablePath, context_.registry)) {
      context_.messages.Activity("Can not load " + context_.commandTablePath);
      context_.messages.Notice("Can not load " + context_.commandTablePath);
    }
  }
  return table_.BuildCommand(path, printer);
}

int ShellPrintDriver::Print(const std::string& printer, const std::string& path, const std::string&) {
  print::PrintBackend& printSystem = *context_.printSystem;
  std::string saved = printSystem.DefaultPrinter();
  print::PrintResult made = printSystem.SetDefaultPrinter(printer);
  if (!made.ok) TraceLine("default printer not set: %s", made.error.c_str());

  std::string command = BuildCommand(path, printer);
  TraceLine("Printing via Shell");
  TraceLine("command=%s", command.c_str());
  TraceLine("FileName=%s", path.c_str());
  TraceLine("PrinterName=%s", printer.c_str());

  bool quoted = false;
  if (strcasecmp(command.c_str(), "quoted") == 0) {
    command.clear();
    quoted = true;
  }
  if (strncasecmp(command.c_str(), kScriptPrefix, kScriptPrefixLength) == 0) {
    context_.messages.Activity("Script Printing " + path + " to " + printer);
    context_.messages.Activity(" via script");
    // The fax printer stays the default printer after a script.
    return RunPrintScript(ScriptTextOfCommand(command), printer, path);
  }
  int result = command.empty() ? PrintWithVerb(printer, path, quoted) : StartCommand(command, path);
  if (!saved.empty()) printSystem.SetDefaultPrinter(saved);
  return result;
}

int ShellPrintDriver::RunPrintScript(const std::string& script, const std::string& printer, const std::string& path) {
  CVBFaxObjects object;
  object.SetFaxNumber(kScriptFaxNumber);
  object.SetFileName(path);
  object.SetPrinterName(printer);

  ScriptHostOptions options;
  options.limits = context_.scriptLimits;
  options.messages = context_.messages;
  print::PrintBackend* printSystem = context_.printSystem;
  auto extensions = context_.extensions;
  options.printFile = [printSystem, extensions](const std::string& file, const std::string& toPrinter) {
    // The job gets the name the hand-over key was written under.
    std::string title = DocumentNameFor(file, extensions ? extensions() : std::vector<std::string>{});
    print::PrintResult submitted = printSystem->SubmitFile(toPrinter, file, title);
    return script::ScriptCallResult{submitted.ok, submitted.error};
  };
  ScriptHost host(std::move(options));
  host.StartEngine();
  host.AddScriptObject("velkor", &object);
  return host.RunScript(script) ? Done() : Failed(kNotPrinted, "the print script for this type failed");
}

int ShellPrintDriver::StartCommand(const std::string& command, const std::string& path) {
  context_.messages.Activity("Calling app " + command);
  std::vector<CommandToken> tokens = SplitCommand(command);
  if (tokens.size() < 3 || tokens.size() > 6) {
    context_.messages.Activity("Print command has " + std::to_string(tokens.size()) +
                               " parts (3 to 6 needed): nothing started for " + path);
    return Failed(kNotPrinted, "the print command for this type is not valid");
  }
  std::vector<std::string> argv;
  for (const CommandToken& token : tokens) {
    if (token.cut) {
      context_.messages.Activity("Print command part longer than 258 characters: nothing started for " + path);
      return Failed(kNotPrinted, "the print command for this type is not valid");
    }
    // Argument 0 as written; the others as the program's own parsing would see them.
    argv.push_back(argv.empty() ? token.text : WithoutEnclosingQuotes(token.text));
  }
  std::string program = WithoutEnclosingQuotes(argv[0]);
  // The job must carry the name the number was handed over under.
  std::vector<std::string> environment;
  if (context_.extensions)
    environment.push_back(std::string(docprint::kDocumentNameVariable) + "=" +
                          DocumentNameFor(path, context_.extensions()));
  // The program submits its job itself, visible at once: the jobs staged
  // before it go to the queue first, so the fax program takes them in order.
  if (sys::SyncBatch* batch = sys::SyncBatch::Current()) batch->Commit();
  // Waited for: only its exit code says whether the document reached the
  // print queue, and its working file may go only after that.
  StartResult run = context_.programs.RunWithin(program, argv, context_.commandTimeoutMs, environment);
  if (!run.started) {
    context_.messages.Activity("Could not start print command for " + path + ": " + run.error);
    return Failed(kNotPrinted, "the print program could not be started", true);
  }
  if (run.timedOut) {
    context_.messages.Activity("Printing " + path + " failed: " + program + " did not end within " +
                               std::to_string(context_.commandTimeoutMs / 1000) + " s");
    return Failed(kNotPrinted, "the print program did not finish in time");
  }
  if (run.exitCode == docprint::kPrinted) return Done();
  context_.messages.Activity("Printing " + path + " failed: " +
                             (run.exitCode < 0 ? program + " was stopped by a signal"
                                               : program + " ended with exit code " + std::to_string(run.exitCode)));
  switch (run.exitCode) {
    case docprint::kConverterMissing:
      return Failed(kNotPrinted, "LibreOffice, which converts this type, is not installed on the fax gateway", true);
    case docprint::kTryLater:
      return Failed(kPrintLater, "the fax printer or the converter is not ready");
    default:
      return Failed(kNotPrinted, "it could not be converted or printed");
  }
}

int ShellPrintDriver::PrintWithVerb(const std::string& printer, const std::string& path, bool quoted) {
  std::string file = quoted ? Quoted(path) : path;
  std::string target = quoted ? Quoted(printer) : printer;
  // The print system takes real arguments; like the Windows shell it drops
  // the quotes around a file or printer name.
  print::PrintResult printed =
      print::ShellPrintTo(*context_.printSystem, WithoutEnclosingQuotes(file), WithoutEnclosingQuotes(target));
  context_.messages.Activity("Shell Printing " + path + " to " + printer + " via shell");
  if (!printed.ok) {
    context_.messages.Activity("Printing " + path + " failed: " + printed.error);
    return Failed(IsPassingPrintFailure(printed.error) ? kPrintLater : kNotPrinted, printed.error);
  }
  return Done();
}

}  // namespace dispatch
