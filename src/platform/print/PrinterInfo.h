// What a printer of the built-in queue is: the level-2 facts the gateway
// reads (driver, port, resolution, paper) and their settings-file form.
#pragma once

#include <optional>
#include <string>

namespace print {

struct PrinterInfo {
  std::string name;
  std::string driverName = "Pellgate PDF";
  std::string portName = "PELLQUEUE:";
  int dpi = 600;               // dots per inch, both directions
  std::string paper = "A4";    // "A4", "Letter" or "Legal"
  // A settings key (HKCU) the printer's driver reads when a job arrives: its
  // value named after the job's document name, else its default value, goes
  // into the job's ticket. A fax driver learns a job's number this way, at
  // the moment the job is printed and not when it is sent. Empty: none.
  std::string arrivalKey;

  // The printable page in device pixels (paper size times dpi, rounded down),
  // as HORZRES / VERTRES report it.
  int PageWidthPixels() const;
  int PageHeightPixels() const;
};

// Paper size in tenths of a millimetre; nullopt for an unknown paper name
// (compared without regard to case).
struct PaperSize {
  int widthTenthMm;
  int heightTenthMm;
};
std::optional<PaperSize> LookupPaper(const std::string& paper);

// The settings file: "key=value" lines (driver, port, resolution, paper,
// arrival-key).
// Unknown keys are ignored so newer files stay readable; a missing or bad
// value keeps the default. `error` names the first bad line when given.
std::string FormatPrinterSettings(const PrinterInfo& info);
PrinterInfo ParsePrinterSettings(const std::string& name, const std::string& text,
                                 std::string* error = nullptr);

// Checks the facts before a printer is created: a usable directory name,
// resolution 72..4800, a known paper. Empty when fine, otherwise the reason.
std::string ValidatePrinterInfo(const PrinterInfo& info);

}  // namespace print
