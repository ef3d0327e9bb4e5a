// See TlsCertificate.h.
#include "mail/TlsCertificate.h"

#include <arpa/inet.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <memory>

#include "mail/TlsContext.h"
#include "platform/sys/AtomicFile.h"

namespace tls {
namespace {

// Lets unique_ptr free OpenSSL objects with their own free functions, so every early return in
// MakeSelfSignedPair releases the key, the certificate and the memory BIOs.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

bool IsIpAddress(const std::string& name) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, name.c_str(), buffer) == 1 || inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

// Builds one extension from its OpenSSL configuration text, with the certificate set as both
// subject and issuer so that a value like "hash" can be derived from its public key. The extension
// is appended at the end (-1), and the local one is freed whether or not adding it worked.
bool AddExtension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (!extension) return false;
  bool ok = X509_add_ext(cert, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return ok;
}

// BIO_get_mem_data points `data` into the BIO and returns the length, so the string has to be
// copied while the BIO is still alive.
std::string PemText(BIO* bio) {
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  return std::string(data, std::size_t(length));
}

}  // namespace

std::string MakeSelfSignedPair(const std::string& certificatePath, const std::string& keyPath,
                               const std::vector<std::string>& hostNames) {
  // Without a name there would be neither a subject CN nor any subject alternative name.
  if (hostNames.empty()) return "no host name for the certificate";
  // P-256: every current client takes it, and it is made in a moment, so a
  // first start is not held up.
  KeyPtr key(EVP_EC_gen("P-256"));
  CertPtr cert(X509_new());
  if (!key || !cert) return LastError();

  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the 128-bit random value positive when it is read as a DER INTEGER.
  serial[0] &= 0x7F;  // a positive serial number
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
  BN_free(number);
  // The value 2 encodes X.509 version 3, which the extensions added below require.
  X509_set_version(cert.get(), 2);
  // The start is set one hour in the past so that a client whose clock runs a little behind still
  // accepts the certificate. The end is 10 × 365 × 86400 = 315,360,000 seconds ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Velkor fax gateway"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(hostNames[0].c_str()), -1, -1, 0);
  // Issuer and subject are the same because the certificate signs itself.
  X509_set_issuer_name(cert.get(), name);

  std::string alternatives;
  for (const std::string& host : hostNames)
    alternatives += (alternatives.empty() ? "" : ",") + std::string(IsIpAddress(host) ? "IP:" : "DNS:") + host;
  // Self-signed, so clients that are told to trust this file take it as
  // its own authority, as "openssl req -x509" makes it.
  if (!AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign") ||
      !AddExtension(cert.get(), NID_ext_key_usage, "serverAuth") ||
      !AddExtension(cert.get(), NID_subject_key_identifier, "hash") ||
      !AddExtension(cert.get(), NID_subject_alt_name, alternatives))
    return LastError();
  // X509_sign returns the signature size, and 0 when signing fails.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return LastError();

  BioPtr keyPem(BIO_new(BIO_s_mem())), certPem(BIO_new(BIO_s_mem()));
  if (!PEM_write_bio_PrivateKey(keyPem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) ||
      !PEM_write_bio_X509(certPem.get(), cert.get()))
    return LastError();
  // The key is written first with mode 0600, so the certificate is written only after its key is
  // on disk. Any failure returns the path together with the system's message.
  if (auto error = sys::WriteFileAtomically(keyPath, PemText(keyPem.get()), 0600))
    return keyPath + ": " + error.message();
  if (auto error = sys::WriteFileAtomically(certificatePath, PemText(certPem.get()), 0644))
    return certificatePath + ": " + error.message();
  return {};
}

// Returns empty for a missing file, a file with no PEM certificate, or a failed digest, so callers
// cannot tell these cases apart.
std::string CertificateFingerprint(const std::string& certificatePath) {
  BioPtr file(BIO_new_file(certificatePath.c_str(), "r"));
  if (!file) return {};
  CertPtr cert(PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr));
  if (!cert) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(cert.get(), EVP_sha256(), digest, &length) != 1) return {};
  // Each digest byte becomes two upper-case hex digits, with colons between bytes. For example
  // 0xAB, 0x0C gives "AB:0C", and the 32 bytes of SHA-256 give 95 characters.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    if (i) text += ':';
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

}  // namespace tls
