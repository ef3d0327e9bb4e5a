// See GatewayTls.h.
#include "gateway/servers/GatewayTls.h"

#include <sys/stat.h>

#include "gateway/shell/AddActivity.h"
#include "gateway/shell/GatewaySettings.h"
#include "mail/TlsCertificate.h"
#include "platform/sys/ComputerName.h"
#include "platform/sys/SysPaths.h"
#include "trace/TraceLine.h"

namespace {

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

std::string TlsDirectory() { return sys::JoinPath(sys::JoinPath(sys::ConfigDir(), "pellgate"), "tls"); }

// Each message goes both to the trace and to the activity list.
void Tell(const std::string& line) {
  TraceLine("%s", line.c_str());
  AddActivity(line);
}

}  // namespace

std::string GatewayTls::DefaultCertificatePath() { return sys::JoinPath(TlsDirectory(), "gateway.crt"); }
std::string GatewayTls::DefaultKeyPath() { return sys::JoinPath(TlsDirectory(), "gateway.key"); }

std::shared_ptr<tls::TlsContext> GatewayTls::Context() {
  std::lock_guard lock(mutex_);
  // The mutex makes concurrent first callers wait for one load; loaded_ is set before any outcome,
  // so a failure is reported once and later calls return the stored context_, which stays nullptr.
  if (loaded_) return context_;
  loaded_ = true;
  std::string certificate = settings_.tlsCertificate.Get();
  std::string key = settings_.tlsKey.Get();
  // Both settings empty means the default pair is used; it is made when either of its two files is
  // missing.
  if (certificate.empty() && key.empty()) {
    certificate = DefaultCertificatePath();
    key = DefaultKeyPath();
    if (!Exists(certificate) || !Exists(key)) {
      std::string error = sys::EnsureDirectory(TlsDirectory())
                              ? tls::MakeSelfSignedPair(certificate, key, {sys::ComputerName(), "localhost", "127.0.0.1"})
                              : "cannot create " + TlsDirectory();
      if (!error.empty()) {
        Tell("TLS is not offered: no certificate could be made: " + error);
        return nullptr;
      }
      // Two lines: the activity list cuts lines at 200 characters.
      Tell("TLS: made a self-signed certificate " + certificate + " (README: trusting the gateway's certificate)");
      Tell("TLS certificate SHA-256 fingerprint " + tls::CertificateFingerprint(certificate));
    }
  } else if (certificate.empty() || key.empty()) {
    Tell("TLS is not offered: TlsCertificate and TlsKey must both be set");
    return nullptr;
  }
  std::string error;
  context_ = tls::TlsContext::Server(certificate, key, error);
  if (!context_) {
    Tell("TLS is not offered: " + certificate + " / " + key + ": " + error);
    return nullptr;
  }
  // Set only after the context loads, so CertificatePath() stays "" whenever TLS is not offered.
  certificatePath_ = certificate;
  TraceLine("TLS certificate %s, SHA-256 fingerprint %s", certificate.c_str(),
            tls::CertificateFingerprint(certificate).c_str());
  return context_;
}

std::string GatewayTls::CertificatePath() const {
  std::lock_guard lock(mutex_);
  return certificatePath_;
}
