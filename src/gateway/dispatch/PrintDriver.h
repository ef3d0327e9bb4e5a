// A print driver: one way of turning a saved file into a print job on the fax
// printer. The dispatch engine asks the drivers in list order and prints each
// file with the first one that accepts it.
#pragma once

#include <string>
#include <utility>

namespace dispatch {

// What Print returns.
inline constexpr int kPrinted = 0;     // the job is in the print queue
inline constexpr int kNotPrinted = 1;  // this document will not become a fax; LastFailure says why
inline constexpr int kPrintLater = 2;  // a passing cause (printer missing, disk full, converter busy)

// Whether a print system's error is one that goes away by itself or by the
// administrator's hand (printer missing, disk full): the mail waits for it.
bool IsPassingPrintFailure(const std::string& error);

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
  // kPrinted, kNotPrinted or kPrintLater. The cover page (may be empty) is
  // used by the text driver only.
  virtual int Print(const std::string& printer, const std::string& path, const std::string& coverPage) = 0;
  // Forget what was read from files (the command table), so the next print
  // reads them again. Called on the worker thread by a reload.
  virtual void Reload() {}
  // Why the last Print did not print, for the sender and the administrator.
  const std::string& LastFailure() const { return lastFailure_; }
  // Whether only the administrator can mend it (a converter to install).
  bool LastFailureIsAdministrators() const { return forAdministrator_; }

 protected:
  int Failed(int status, std::string why, bool forAdministrator = false) {
    lastFailure_ = std::move(why);
    forAdministrator_ = forAdministrator;
    return status;
  }
  int Done() {
    lastFailure_.clear();
    forAdministrator_ = false;
    return kPrinted;
  }

 private:
  std::string lastFailure_;
  bool forAdministrator_ = false;
};

}  // namespace dispatch
