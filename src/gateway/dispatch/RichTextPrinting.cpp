// See RichTextPrinting.h.
#include "gateway/dispatch/RichTextPrinting.h"

#include <strings.h>

#include <cairo.h>

#include "gateway/dispatch/ExtensionList.h"
#include "platform/print/FormatRange.h"
#include "platform/print/PlainTextReader.h"
#include "platform/print/PrinterDeviceContext.h"
#include "platform/print/RtfReader.h"
#include "platform/sys/AtomicFile.h"
#include "trace/TraceLine.h"

namespace dispatch {
namespace {

constexpr int kTwipsPerInch = 1440;

bool ReadDocument(const std::string& path, print::RichDocument& out) {
  std::string bytes;
  // Here a true result from ReadWholeFile means the read failed; MergeIntoCoverPage tests it the
  // same way.
  if (sys::ReadWholeFile(path, bytes)) return false;
  // The extension is compared ignoring case: "notes.RTF" is parsed as RTF, while any other
  // extension, or none, is read as plain text.
  out = strcasecmp(FileExtension(path).c_str(), "rtf") == 0 ? print::ReadRtf(bytes) : print::ReadPlainText(bytes);
  return true;
}

// The pages the text takes, laid out once on a surface that prints nothing.
int CountPages(const print::RichDocument& text, const print::TwipsRect& area) {
  // A recording surface with no extents is unbounded and reaches no printer, so the layout costs
  // only memory.
  cairo_surface_t* surface = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
  cairo_t* cr = cairo_create(surface);
  int pages = 0;
  std::size_t position = 0;
  // The do-while counts at least one page, so an empty text gives 1. That matches the one page
  // PrintRichText's loop always emits. save/restore keeps each page's drawing state out of the
  // next.
  do {
    cairo_save(cr);
    position = print::FormatRange(text, position, area, cr);
    cairo_restore(cr);
    ++pages;
  } while (position < text.Length());
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return pages;
}

}  // namespace

void FillPageCount(print::RichDocument& text, const print::TwipsRect& area) {
  constexpr std::string_view kMarker = "#pages#";
  // Without a marker, the text is not laid out a second time.
  if (text.Find(kMarker) == print::RichDocument::npos) return;
  const std::string count = std::to_string(CountPages(text, area));
  const std::u32string digits(count.begin(), count.end());
  // The search resumes after the inserted digits, so they are never matched again. For example,
  // with 12 pages each seven-character "#pages#" becomes "12".
  for (std::size_t at = text.Find(kMarker); at != print::RichDocument::npos; at = text.Find(kMarker, at + digits.size())) {
    print::RichDocument number;
    // The digits take the character and paragraph format found at the marker's first character.
    number.Append(digits, text.CharFormatAt(at), text.ParaFormatAt(at));
    text.Replace(at, at + kMarker.size(), number);
  }
}

MergedText MergeIntoCoverPage(const std::string& path, const std::string& cover) {
  MergedText merged;
  std::string coverBytes;
  // A cover that cannot be read falls through to printing the document alone, the same as having
  // no cover.
  if (!cover.empty() && !sys::ReadWholeFile(cover, coverBytes)) {
    merged.document = print::ReadRtf(coverBytes);
    merged.ok = true;
    std::size_t marker = merged.document.Find(std::string_view("#text#"));
    // A cover without "#text#" prints as it is, and documentInserted stays false.
    if (marker == print::RichDocument::npos) return merged;
    print::RichDocument inserted;
    if (!ReadDocument(path, inserted)) {
      TraceLine("cannot read %s for the cover page", path.c_str());
      // An unreadable document inserts nothing, so the cover still prints with the marker removed,
      // and ok stays true.
      inserted = print::RichDocument();
    } else {
      merged.documentInserted = true;
    }
    // 6 is the length of "#text#"; only the first marker is replaced.
    merged.document.Replace(marker, marker + 6, inserted);
    return merged;
  }
  merged.ok = ReadDocument(path, merged.document);
  merged.documentInserted = merged.ok;
  return merged;
}

print::PrintResult PrintRichText(print::PrintBackend& backend, const std::string& printer, const std::string& path,
                                 const std::string& cover, const UserMessages& messages) {
  MergedText merged = MergeIntoCoverPage(path, cover);
  // Fails only when there is no usable cover and the document itself cannot be read.
  if (!merged.ok) return print::PrintResult::Failure("cannot read " + path);

  auto dc = print::PrinterDeviceContext::Create(backend, printer);
  if (!dc) {
    // As with the original: say so and go on with the previously selected
    // (the default) printer.
    messages.Activity("Failed to select custom printer");
    messages.Notice("Failed to select custom printer");
    TraceLine("Failed to select custom printer: %s", printer.c_str());
    std::string fallback = backend.DefaultPrinter();
    // An empty default name means the print system has none; dc then stays null and the next check
    // reports "Printer not found".
    if (!fallback.empty()) dc = print::PrinterDeviceContext::Create(backend, fallback);
  }
  if (!dc) {
    messages.Activity("Printer not found");
    messages.Notice("Printer not found");
    TraceLine("Printer not found: %s", printer.c_str());
    return print::PrintResult::Failure("Printer not found");
  }

  // The page counts in whole inches, as the original's integer division did.
  const int pageWidth = dc->HorzRes() / dc->LogPixelsX() * kTwipsPerInch;
  // The division comes first, so part inches are dropped. For example, a height of 7016 pixels at
  // 600 per inch gives 11 inches, which is 15840 twips.
  const int pageHeight = dc->VertRes() / dc->LogPixelsY() * kTwipsPerInch;
  // The area starts one inch in and ends one inch short of the whole-inch width and height. With
  // the height above, it runs from 1440 to 14400.
  const print::TwipsRect area{kTwipsPerInch, kTwipsPerInch, pageWidth - kTwipsPerInch, pageHeight - kTwipsPerInch};

  // A cover page may name the fax's pages, cover included.
  FillPageCount(merged.document, area);

  const std::string documentName = FileNamePart(path);
  // A failed StartDoc returns before any page is started.
  if (!dc->StartDoc(documentName, documentName)) return print::PrintResult::Failure("cannot start the document");
  const print::RichDocument& text = merged.document;
  std::size_t position = 0;
  // Uses the same layout loop and area as CountPages, so the number written for "#pages#" matches
  // the pages emitted here.
  do {
    dc->StartPage();
    position = print::FormatRange(text, position, area, dc->Cairo());
    dc->EndPage();
  } while (position < text.Length());
  // EndDoc's result, which is the print system's answer for the job, becomes this function's
  // result.
  return dc->EndDoc();
}

print::PrintResult PrintRichText(const std::string& printer, const std::string& path, const std::string& cover,
                                 const UserMessages& messages) {
  // Opens the configured print backend anew for each call.
  auto backend = print::OpenPrintBackend();
  return PrintRichText(*backend, printer, path, cover, messages);
}

}  // namespace dispatch
