// The object print scripts see as "velkor": the fax number, the file to print
// and the fax printer, as text properties the script may read and write.
#pragma once

#include <optional>
#include <string>

#include "platform/script/ScriptObject.h"

namespace dispatch {

class CVBFaxObjects final : public script::ScriptObject {
 public:
  const std::string& FaxNumber() const { return faxNumber_; }
  const std::string& FileName() const { return fileName_; }
  const std::string& PrinterName() const { return printerName_; }
  void SetFaxNumber(std::string value) { faxNumber_ = std::move(value); }
  void SetFileName(std::string value) { fileName_ = std::move(value); }
  void SetPrinterName(std::string value) { printerName_ = std::move(value); }

  // Script access; property names without regard to case, as VBScript had them.
  std::optional<std::string> GetProperty(const std::string& name) const override;
  bool SetProperty(const std::string& name, const std::string& value) override;

 private:
  std::string* Property(const std::string& name);
  std::string faxNumber_;
  std::string fileName_;
  std::string printerName_;
};

}  // namespace dispatch
