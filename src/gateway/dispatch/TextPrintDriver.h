// The "text" driver: plain text and RTF, rendered by the gateway itself.
#pragma once

#include "gateway/dispatch/PrintDriver.h"
#include "gateway/dispatch/PrintDriverContext.h"

namespace dispatch {

class TextPrintDriver final : public PrintDriver {
 public:
  explicit TextPrintDriver(const PrintDriverContext& context) : context_(context) {}

  std::string Name() const override { return "text"; }
  // The path ends in ".txt" or ".rtf", without regard to case.
  bool CanPrint(const std::string& path) const override;
  bool IsAvailable() const override { return true; }
  int Print(const std::string& printer, const std::string& path, const std::string& coverPage) override;

 private:
  const PrintDriverContext& context_;
};

}  // namespace dispatch
