// A certificate for the gateway's own TLS when none is configured: a
// self-signed pair made once, and the fingerprint a client compares or pins.
#pragma once

#include <string>
#include <vector>

namespace tls {

// Makes an ECDSA P-256 key and a self-signed certificate (SHA-256, ten years)
// for `hostNames` (the first is the subject; each becomes a DNS or IP
// subject alternative name) and writes both atomically: the key with mode
// 0600. Empty on success, else why not.
std::string MakeSelfSignedPair(const std::string& certificatePath, const std::string& keyPath,
                               const std::vector<std::string>& hostNames);

// "AB:CD:..." (SHA-256 of the DER certificate); empty when the file holds none.
std::string CertificateFingerprint(const std::string& certificatePath);

}  // namespace tls
