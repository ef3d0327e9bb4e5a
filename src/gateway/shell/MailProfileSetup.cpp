#include "gateway/shell/MailProfileSetup.h"

#include "gateway/shell/GatewayMainWindow.h"
#include "platform/mapi/ProfileAdmin.h"
#include "trace/TraceLine.h"

void EnsureMailProfile(shell::GatewayMainWindow& window) {
  bool created = false;
  std::string problem;
  mapi::HRESULT hr = mapi::EnsureDefaultProfile(created, problem);
  if (mapi::FAILED(hr)) {
    window.AddNotice("Mail store: no profile could be created (" + problem + ")");
    TraceLine("mail store profile: %s", problem.c_str());
    return;
  }
  if (created) window.AddActivity("Mail store profile \"Pellgate\" created with store " + mapi::DefaultStoreDirectory());
}
