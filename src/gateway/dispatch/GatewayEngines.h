// Builds the gateway's mail-processing engine with everything it works with:
// the fax queue file, the print system and its drivers, the fax program's
// hand-over key and cover pages, and the notification mailer. pellgate makes
// one at start-up and hands the dispatcher to its worker thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "gateway/dispatch/FaxDispatcher.h"
#include "gateway/dispatch/FritzPrinterControl.h"
#include "gateway/dispatch/PrintDriverContext.h"
#include "gateway/dispatch/PrintDriverList.h"
#include "gateway/dispatch/UserMessages.h"
#include "gateway/import/CFaxResponses.h"
#include "gateway/import/VOdediVuraza.h"
#include "platform/print/PrintBackend.h"

namespace dispatch {

struct GatewayEngineOptions {
  std::string dataDirectory;     // holds "faxqueue.dat"
  std::string programDirectory;  // holds "frontpage" and "printto.inf"
  std::string resourceDirectory; // installed defaults the program directory is seeded from
  UserMessages messages;
  std::function<std::string()> statusLine;
  std::function<void(const std::string&)> setStatusLine;
};

class GatewayEngines {
 public:
  explicit GatewayEngines(GatewayEngineOptions options);
  GatewayEngines(const GatewayEngines&) = delete;
  GatewayEngines& operator=(const GatewayEngines&) = delete;

  // Shared with the worker, which may outlive nothing here: the shell drops
  // its reference before the engines are destroyed.
  std::shared_ptr<FaxDispatcher> Dispatcher() const { return dispatcher_; }
  CFaxResponses& FaxQueue() { return faxQueue_; }
  VOdediVuraza& Mailer() { return mailer_; }
  // The "quickview" print method reports itself available.
  bool QuickViewAvailable() const;

 private:
  GatewayEngineOptions options_;
  CFaxResponses faxQueue_;
  std::unique_ptr<print::PrintBackend> printSystem_;
  PrintDriverContext driverContext_;
  std::unique_ptr<PrintDriverList> drivers_;
  FritzPrinterControl printerControl_;
  VOdediVuraza mailer_;
  std::shared_ptr<FaxDispatcher> dispatcher_;
};

}  // namespace dispatch
