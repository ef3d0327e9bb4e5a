// See PrintDriverList.h.
#include "gateway/dispatch/PrintDriverList.h"

#include "gateway/dispatch/QuickViewPrintDriver.h"
#include "gateway/dispatch/ShellPrintDriver.h"
#include "gateway/dispatch/TextPrintDriver.h"

namespace dispatch {

// The order pushed here is the order DriverFor asks the drivers. DriverFor falls back to back(),
// so the shell driver must stay last and the list must never be empty.
PrintDriverList::PrintDriverList(const PrintDriverContext& context) {
  drivers_.push_back(std::make_unique<TextPrintDriver>(context));
  drivers_.push_back(std::make_unique<QuickViewPrintDriver>(context));
  drivers_.push_back(std::make_unique<ShellPrintDriver>(context));
}

// Asks each driver's CanPrint in list order and returns the first that accepts. For example, the
// quickview driver declines every ".pdf", so such a file goes on to the next driver.
PrintDriver* PrintDriverList::DriverFor(const std::string& path) const {
  for (const auto& driver : drivers_) {
    if (driver->CanPrint(path)) return driver.get();
  }
  // This is reached only when every CanPrint declined. The last driver is returned anyway, so
  // callers never get null.
  return drivers_.back().get();
}

// Matches Name() exactly, so case counts; the first driver with that name wins.
PrintDriver* PrintDriverList::Find(const std::string& name) const {
  for (const auto& driver : drivers_) {
    if (driver->Name() == name) return driver.get();
  }
  return nullptr;
}

}  // namespace dispatch
