// The fax import as the worker thread drives it: logs on to the mail store on
// first use (on the worker thread, after the first start made the profile),
// points an unset journal path at the fax program's journal, then ticks
// VOdediVuraza's countdown and runs its forced passes.
#pragma once

#include <string>

#include "gateway/dispatch/UserMessages.h"
#include "gateway/import/VOdediVuraza.h"
#include "gateway/shell/GatewayEngine.h"

class FaxImportEngine : public shell::ImportEngine {
 public:
  FaxImportEngine(VOdediVuraza& importer, GatewaySettings& settings, dispatch::UserMessages messages);
  ~FaxImportEngine() override;

  void Tick() override;
  void ImportNow() override;

 private:
  // True with a session; a failure is told once.
  bool Logon();

  VOdediVuraza& importer_;
  GatewaySettings& settings_;
  dispatch::UserMessages messages_;
  bool initialized_ = false;
  bool failureTold_ = false;
};
