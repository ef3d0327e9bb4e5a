// The print drivers in the order they are asked: "text", "quickview",
// "shell". Built once at program start; the shell driver accepts everything.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gateway/dispatch/PrintDriver.h"
#include "gateway/dispatch/PrintDriverContext.h"

namespace dispatch {

class PrintDriverList {
 public:
  // The context must outlive the list.
  explicit PrintDriverList(const PrintDriverContext& context);

  const std::vector<std::unique_ptr<PrintDriver>>& Drivers() const { return drivers_; }
  // The first driver that accepts path; never null (the shell driver takes all).
  PrintDriver* DriverFor(const std::string& path) const;
  // The driver of that name, or null.
  PrintDriver* Find(const std::string& name) const;

 private:
  std::vector<std::unique_ptr<PrintDriver>> drivers_;
};

}  // namespace dispatch
