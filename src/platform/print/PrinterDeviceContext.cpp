// See PrinterDeviceContext.h.
#include "platform/print/PrinterDeviceContext.h"

#include <cairo-pdf.h>

namespace print {
namespace {

// Cairo's PDF writer calls this for each chunk of output. Every chunk is appended to pdf_, and no
// failure is ever reported back.
cairo_status_t AppendToString(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

// The printer's facts are copied into the context here. A later change to the printer's settings
// does not affect this document.
std::unique_ptr<PrinterDeviceContext> PrinterDeviceContext::Create(PrintBackend& backend, const std::string& printer) {
  auto info = backend.OpenPrinter(printer);
  if (!info) return nullptr;
  return std::unique_ptr<PrinterDeviceContext>(new PrinterDeviceContext(backend, *info));
}

PrinterDeviceContext::~PrinterDeviceContext() { Release(); }

// Can be called any number of times. It keeps pdf_ and pages_, which the callers reset or read
// themselves.
void PrinterDeviceContext::Release() {
  if (cr_) cairo_destroy(cr_);
  if (surface_) cairo_surface_destroy(surface_);
  cr_ = nullptr;
  surface_ = nullptr;
  inPage_ = false;
}

// Starting a document discards any unfinished one, its PDF bytes and its page count.
bool PrinterDeviceContext::StartDoc(const std::string& documentName, const std::string& originalFileName) {
  Release();
  pdf_.clear();
  pages_ = 0;
  documentName_ = documentName;
  originalFileName_ = originalFileName.empty() ? documentName : originalFileName;
  // The page in points is the paper in device pixels at the printer's resolution.
  double width = HorzRes() * 72.0 / info_.dpi;
  double height = VertRes() * 72.0 / info_.dpi;
  // At 600 dpi on A4, HorzRes is 4960 pixels, so the page is 4960*72/600 = 595.2 points wide.
  surface_ = cairo_pdf_surface_create_for_stream(AppendToString, &pdf_, width, height);
  if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
    Release();
    return false;
  }
  cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, documentName.c_str());
  cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATOR, "Pellgate");
  cr_ = cairo_create(surface_);
  return cairo_status(cr_) == CAIRO_STATUS_SUCCESS;
}

bool PrinterDeviceContext::StartPage() {
  if (!cr_ || inPage_) return false;
  inPage_ = true;
  // Each page's save is paired with the restore in EndPage. Transforms, clips and colours set on
  // one page therefore do not carry over to the next.
  cairo_save(cr_);
  return true;
}

bool PrinterDeviceContext::EndPage() {
  if (!cr_ || !inPage_) return false;
  cairo_restore(cr_);
  cairo_show_page(cr_);
  inPage_ = false;
  ++pages_;
  return true;
}

// Closes a still-open page itself. Finishing the surface pushes all remaining output through
// AppendToString before the status is read. Release comes before the submission, so the PDF bytes
// in pdf_ are all that is handed on.
PrintResult PrinterDeviceContext::EndDoc() {
  if (!cr_) return PrintResult::Failure("no document was started");
  if (inPage_) EndPage();
  cairo_surface_finish(surface_);
  cairo_status_t status = cairo_surface_status(surface_);
  Release();
  if (status != CAIRO_STATUS_SUCCESS)
    return PrintResult::Failure(std::string("rendering failed: ") + cairo_status_to_string(status));
  if (pages_ == 0) return PrintResult::Failure("the document has no pages");
  PrintResult result = backend_.SubmitData(info_.name, pdf_, documentName_, originalFileName_, "application/pdf");
  // The PDF bytes are dropped whether or not the submission succeeded.
  pdf_.clear();
  return result;
}

void PrinterDeviceContext::AbortDoc() {
  Release();
  pdf_.clear();
}

}  // namespace print
