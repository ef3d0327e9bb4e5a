// The TLS of the gateway's own servers: the certificate and key of the
// settings TlsCertificate / TlsKey, or, when both are empty, a self-signed
// pair below the configuration directory, made at the first start and
// announced with its fingerprint. Loaded once, when a listener first asks.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "mail/TlsContext.h"

class GatewaySettings;

class GatewayTls {
 public:
  explicit GatewayTls(const GatewaySettings& settings) : settings_(settings) {}

  // nullptr when TLS cannot be set up (said once as an activity line).
  std::shared_ptr<tls::TlsContext> Context();
  // The certificate in use ("" before Context() or without TLS).
  std::string CertificatePath() const;

  // Where the self-signed pair lives: <config>/pellgate/tls/gateway.{crt,key}.
  static std::string DefaultCertificatePath();
  static std::string DefaultKeyPath();

 private:
  const GatewaySettings& settings_;
  mutable std::mutex mutex_;
  bool loaded_ = false;
  std::string certificatePath_;
  std::shared_ptr<tls::TlsContext> context_;
};
