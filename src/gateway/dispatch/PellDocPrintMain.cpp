// pelldocprint: prints an office document or an HTML page to a printer of the
// print system, converting it to PDF with LibreOffice first. Started by the
// print command table:  pelldocprint (PRINTER) "FILE" [DOCUMENT-NAME]
// The job is titled like the owning application would title it (the
// extension list's pattern), so the fax program finds the handed-over number.
// Exit codes: 0 printed, 1 conversion or printing failed, 2 usage,
// 3 LibreOffice not installed.
#include <cstdio>
#include <string>
#include <vector>

#include "gateway/dispatch/DocumentConverter.h"
#include "gateway/dispatch/ExtensionList.h"
#include "gateway/shell/GatewaySettings.h"
#include "platform/print/PrintBackend.h"

namespace {

// "(FRITZfax Color)" -> "FRITZfax Color": parentheses keep blanks in a command.
std::string PrinterArgument(std::string text) {
  if (text.size() >= 2 && text.front() == '(' && text.back() == ')') text = text.substr(1, text.size() - 2);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: pelldocprint PRINTER FILE [DOCUMENT-NAME]\n");
    return 2;
  }
  std::string printer = PrinterArgument(argv[1]);
  std::string file = argv[2];
  // The gateway's extension list; its defaults while the settings record
  // has not been filled from the registry.
  std::vector<std::string> extensions = *Settings().extensions.Snapshot();
  if (extensions.empty()) extensions = DefaultExtensions();
  std::string documentName = argc == 4 ? std::string(argv[3]) : dispatch::DocumentNameFor(file, extensions);

  dispatch::ConversionResult pdf = dispatch::ConvertToPdf(file);
  if (!pdf.ok) {
    std::fprintf(stderr, "pelldocprint: %s\n", pdf.error.c_str());
    return pdf.converterMissing ? 3 : 1;
  }
  auto backend = print::OpenPrintBackend();
  print::PrintResult submitted = backend->SubmitFile(printer, pdf.pdfPath, documentName);
  if (!submitted.ok) {
    std::fprintf(stderr, "pelldocprint: printing %s to %s failed: %s\n", file.c_str(), printer.c_str(),
                 submitted.error.c_str());
    return 1;
  }
  return 0;
}
