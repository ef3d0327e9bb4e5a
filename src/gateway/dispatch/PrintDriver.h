// A print driver: one way of turning a saved file into a print job on the fax
// printer. The dispatch engine asks the drivers in list order and prints each
// file with the first one that accepts it.
#pragma once

#include <string>

namespace dispatch {

class PrintDriver {
 public:
  virtual ~PrintDriver() = default;

  // Shown in the activity list ("Driver: %s").
  virtual std::string Name() const { return "Generic"; }
  virtual bool CanPrint(const std::string& path) const {
    (void)path;
    return true;
  }
  // Whether the driver can work on this machine at all.
  virtual bool IsAvailable() const = 0;
  // 0 when printed. The cover page (may be empty) is used by the text driver only.
  virtual int Print(const std::string& printer, const std::string& path, const std::string& coverPage) = 0;
  // Forget what was read from files (the command table), so the next print
  // reads them again. Called on the worker thread by a reload.
  virtual void Reload() {}
};

}  // namespace dispatch
