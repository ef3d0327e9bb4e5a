// pelldocprint: prints an office document or an HTML page to a printer of the
// print system, converting it to PDF with LibreOffice first. Started by the
// print command table:  pelldocprint (PRINTER) "FILE" [DOCUMENT-NAME]
// The job is titled like the owning application would title it (the
// extension list's pattern), so the fax program finds the handed-over number.
// The name comes from $PELL_DOCUMENT_NAME (set by the gateway to the name it
// handed the number over under), else the extension list of the registry.
// Exit codes: see DocPrintExit.h.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gateway/dispatch/DocPrintExit.h"
#include "gateway/dispatch/DocumentConverter.h"
#include "gateway/dispatch/ExtensionList.h"
#include "gateway/shell/GatewaySettings.h"
#include "gateway/dispatch/PrintDriver.h"
#include "platform/print/PrintBackend.h"
#include "platform/registry/RegistryKey.h"

namespace {

// "(FRITZfax Color)" -> "FRITZfax Color": parentheses keep blanks in a command.
std::string PrinterArgument(std::string text) {
  if (text.size() >= 2 && text.front() == '(' && text.back() == ')') text = text.substr(1, text.size() - 2);
  return text;
}

// The gateway's extension list as stored, or its defaults when none is.
std::vector<std::string> StoredExtensions() {
  std::vector<std::string> extensions;
  reg::RegistryKey key;
  if (reg::RegistryKey::Open(reg::Hive::kCurrentUser, "Software\\Harlund\\VeredEvarod", key) == reg::Status::kOk &&
      key.QueryMultiString("Extensions", extensions) != reg::Status::kOk)
    extensions.clear();
  if (extensions.empty()) extensions = DefaultExtensions();
  return extensions;
}

std::string DocumentName(const std::string& file) {
  if (const char* named = std::getenv(dispatch::docprint::kDocumentNameVariable)) return named;
  return dispatch::DocumentNameFor(file, StoredExtensions());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: pelldocprint PRINTER FILE [DOCUMENT-NAME]\n");
    return dispatch::docprint::kUsage;
  }
  std::string printer = PrinterArgument(argv[1]);
  std::string file = argv[2];
  std::string documentName = argc == 4 ? std::string(argv[3]) : DocumentName(file);

  dispatch::ConversionResult pdf = dispatch::ConvertToPdf(file);
  if (!pdf.ok) {
    std::fprintf(stderr, "pelldocprint: %s\n", pdf.error.c_str());
    if (pdf.converterMissing) return dispatch::docprint::kConverterMissing;
    return pdf.passing ? dispatch::docprint::kTryLater : dispatch::docprint::kFailed;
  }
  auto backend = print::OpenPrintBackend();
  print::PrintResult submitted = backend->SubmitFile(printer, pdf.pdfPath, documentName);
  if (!submitted.ok) {
    std::fprintf(stderr, "pelldocprint: printing %s to %s failed: %s\n", file.c_str(), printer.c_str(),
                 submitted.error.c_str());
    return dispatch::IsPassingPrintFailure(submitted.error) ? dispatch::docprint::kTryLater
                                                            : dispatch::docprint::kFailed;
  }
  return dispatch::docprint::kPrinted;
}
