/*
 * Makes sure a default mail-store profile exists and reports the outcome on the main window: a
 * failure as a notice plus a trace line, a newly made profile as an activity naming the default
 * store path.
 */
#include "gateway/shell/MailProfileSetup.h"

#include "gateway/shell/GatewayMainWindow.h"
#include "gateway/shell/TextTable.h"
#include "platform/mapi/ProfileAdmin.h"
#include "trace/TraceLine.h"

namespace {

// Replaces only the first "%s"; a text without one comes back unchanged.
std::string Filled(std::string text, const std::string& value) {
  size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

}  // namespace

void EnsureMailProfile(shell::GatewayMainWindow& window, const shell::TextTable& texts) {
  bool created = false;
  std::string problem;
  mapi::HRESULT hr = mapi::EnsureDefaultProfile(created, problem);
  if (mapi::FAILED(hr)) {
    window.AddNotice(Filled(texts.Get("notice.mailProfileFailed"), problem));
    TraceLine("mail store profile: %s", problem.c_str());
    return;
  }
  if (created) window.AddActivity(Filled(texts.Get("activity.mailProfileCreated"), mapi::DefaultStorePath()));
}
