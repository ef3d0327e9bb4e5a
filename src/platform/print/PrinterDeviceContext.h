// A device context for one printer: its geometry in device pixels and
// pixels per inch, and a document of pages drawn with Cairo into one PDF
// that becomes a print job under the document name at EndDoc.
#pragma once

#include <cairo.h>

#include <memory>
#include <string>

#include "platform/print/PrintBackend.h"

namespace print {

class PrinterDeviceContext {
 public:
  // nullptr when the backend has no printer of that name.
  static std::unique_ptr<PrinterDeviceContext> Create(PrintBackend& backend, const std::string& printer);
  ~PrinterDeviceContext();
  PrinterDeviceContext(const PrinterDeviceContext&) = delete;
  PrinterDeviceContext& operator=(const PrinterDeviceContext&) = delete;

  // GetDeviceCaps: HORZRES, VERTRES, LOGPIXELSX, LOGPIXELSY.
  int HorzRes() const { return info_.PageWidthPixels(); }
  int VertRes() const { return info_.PageHeightPixels(); }
  int LogPixelsX() const { return info_.dpi; }
  int LogPixelsY() const { return info_.dpi; }
  const PrinterInfo& Info() const { return info_; }

  // `originalFileName` travels with the job; empty takes the document name.
  bool StartDoc(const std::string& documentName, const std::string& originalFileName = {});
  // Drawing between StartPage and EndPage goes to Cairo(), in points from the
  // page's top left corner.
  bool StartPage();
  cairo_t* Cairo() const { return cr_; }
  bool EndPage();
  // Finishes the PDF and submits it. A document without pages is not submitted.
  PrintResult EndDoc();
  // Drops the document (nothing is submitted).
  void AbortDoc();

  int PagesPrinted() const { return pages_; }

 private:
  PrinterDeviceContext(PrintBackend& backend, PrinterInfo info) : backend_(backend), info_(std::move(info)) {}
  void Release();

  PrintBackend& backend_;
  PrinterInfo info_;
  std::string documentName_;
  std::string originalFileName_;
  std::string pdf_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  bool inPage_ = false;
  int pages_ = 0;
};

}  // namespace print
