// See FaxImportEngine.h.
#include "gateway/import/FaxImportEngine.h"

#include "mapi/ErrorName.h"
#include "gateway/shell/GatewaySettings.h"
#include "platform/mapi/MapiSession.h"
#include "platform/sys/SysPaths.h"
#include "trace/TraceLine.h"

FaxImportEngine::FaxImportEngine(VOdediVuraza& importer, GatewaySettings& settings, dispatch::UserMessages messages)
    : importer_(importer), settings_(settings), messages_(std::move(messages)) {}

// The importer's session is dropped before MAPIUninitialize, so no session outlives the subsystem.
// Uninitialise runs only if Logon started the subsystem.
FaxImportEngine::~FaxImportEngine() {
  importer_.SetSession({});
  if (initialized_) mapi::MAPIUninitialize();
}

bool FaxImportEngine::Logon() {
  // Once a session is held, later calls return at once. MAPIInitialize runs at most once per
  // engine, even across failed logons, and those logons are tried again on every Tick.
  if (importer_.HasSession()) return true;
  if (!initialized_) {
    if (mapi::FAILED(mapi::MAPIInitialize(nullptr))) return false;
    initialized_ = true;
  }
  const std::string profile = settings_.profile.Get();
  mapi::IMAPISession* session = nullptr;
  mapi::HRESULT hr = mapi::MAPILogonEx(0, profile.empty() ? nullptr : profile.c_str(), "",
                                       mapi::MAPI_USE_DEFAULT | (profile.empty() ? 0 : mapi::MAPI_EXPLICIT_PROFILE),
                                       &session);
  if (mapi::FAILED(hr) || !session) {
    if (!failureTold_) {
      const std::string text = "No fax import: cannot log on to the mail store (" + ErrorName(hr) + ")";
      messages_.Activity(text);
      messages_.Notice(text);
      failureTold_ = true;
    }
    return false;
  }
  importer_.SetSession(MapiSession(session));
  // A fresh installation imports faxsim's journal without any set-up.
  if (settings_.journalPath.Get().empty()) {
    settings_.journalPath.Set(sys::JoinPath(sys::ApplicationDataDir(), "FRITZ!/Fax/FritzFax.dbf"));
    settings_.SaveValues({"DirectoryName"});
  }
  importer_.EnsureFaxFolders();
  return true;
}

void FaxImportEngine::Tick() {
  // The importer ticks whether or not the logon succeeded.
  Logon();
  importer_.Tick();
}

void FaxImportEngine::ImportNow() {
  if (Logon()) importer_.ImportPass(1);
}
