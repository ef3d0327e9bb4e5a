// See TlsContext.h.
#include "mail/TlsContext.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace tls {
namespace {

// Holds the settings shared by server and client contexts and runs before the specific ones. On
// failure it returns nullptr with the OpenSSL error text in `error`.
SSL_CTX* NewContext(const SSL_METHOD* method, std::string& error) {
  SSL_CTX* context = SSL_CTX_new(method);
  if (!context) {
    error = LastError();
    return nullptr;
  }
  // RFC 8996: nothing older than TLS 1.2.
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // Renegotiation and compression are switched off for every stream made from this context.
  SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  // AUTO_RETRY lets a blocking read carry on by itself after a non-application record, such as a
  // session ticket, instead of returning a retry error.
  SSL_CTX_set_mode(context, SSL_MODE_AUTO_RETRY);
  return context;
}

// True when the call that returned `rc` may be repeated once the socket is ready.
bool WaitAndRetry(SSL* ssl, int rc, const TlsStream::Waiter& wait) {
  // Without a waiter the socket is treated as blocking, so any non-positive result is final.
  if (!wait) return false;
  const int reason = SSL_get_error(ssl, rc);
  if (reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE) return false;
  // When the waiter itself returns false (a time-out or a stop), the operation ends.
  return wait(reason == SSL_ERROR_WANT_WRITE);
}

}  // namespace

// Empties the whole OpenSSL error queue, oldest entry first, and joins the entries with "; ". This
// leaves the queue empty for the next operation. When nothing is queued, a fixed text still gives
// the caller a reason.
std::string LastError() {
  std::string text;
  while (unsigned long code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text.empty() ? "unknown TLS error" : text;
}

std::shared_ptr<TlsContext> TlsContext::Server(const std::string& certificatePath, const std::string& keyPath,
                                               std::string& error) {
  SSL_CTX* context = NewContext(TLS_server_method(), error);
  if (!context) return nullptr;
  // The server's cipher order takes precedence over the client's.
  SSL_CTX_set_options(context, SSL_OP_CIPHER_SERVER_PREFERENCE);
  // Loads the chain, then the key, then check_private_key confirms that the key matches the leaf
  // certificate. If any step fails, the context is freed before returning.
  if (SSL_CTX_use_certificate_chain_file(context, certificatePath.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, keyPath.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(context) != 1) {
    error = LastError();
    SSL_CTX_free(context);
    return nullptr;
  }
  // The constructor is private, so make_shared cannot reach it. The TlsContext owns the SSL_CTX
  // and frees it in its destructor.
  return std::shared_ptr<TlsContext>(new TlsContext(context, true));
}

std::shared_ptr<TlsContext> TlsContext::Client(bool verify, const std::string& caFile, std::string& error) {
  SSL_CTX* context = NewContext(TLS_client_method(), error);
  if (!context) return nullptr;
  if (verify) {
    // An empty caFile uses the library's default trust locations; otherwise only the named file is
    // loaded.
    int loaded = caFile.empty() ? SSL_CTX_set_default_verify_paths(context)
                                : SSL_CTX_load_verify_locations(context, caFile.c_str(), nullptr);
    if (loaded != 1) {
      error = LastError();
      SSL_CTX_free(context);
      return nullptr;
    }
    // SSL_VERIFY_PEER without a callback makes the handshake itself fail when verification fails.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  } else {
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
  }
  return std::shared_ptr<TlsContext>(new TlsContext(context, false));
}

TlsContext::~TlsContext() { SSL_CTX_free(context_); }

std::unique_ptr<TlsStream> TlsStream::Accept(const TlsContext& context, int fd, std::string& error) {
  // Clears errors left on this thread by earlier calls, so LastError reports only this handshake.
  ERR_clear_error();
  SSL* ssl = SSL_new(context.Native());
  // Accept has no waiter, so the socket must be blocking. SSL_free(nullptr) does nothing, which
  // covers a failed SSL_new.
  if (!ssl || SSL_set_fd(ssl, fd) != 1 || SSL_accept(ssl) != 1) {
    error = LastError();
    SSL_free(ssl);
    return nullptr;
  }
  return std::unique_ptr<TlsStream>(new TlsStream(ssl));
}

std::unique_ptr<TlsStream> TlsStream::Connect(const TlsContext& context, int fd, const std::string& hostName,
                                              std::string& error, const Waiter& wait) {
  ERR_clear_error();
  SSL* ssl = SSL_new(context.Native());
  bool ok = ssl && SSL_set_fd(ssl, fd) == 1;
  // An empty host name means no SNI and no name check.
  if (ok && !hostName.empty()) {
    // RFC 6066 3: the server name is a host name, never an address literal.
    unsigned char address[16];
    if (inet_pton(AF_INET, hostName.c_str(), address) != 1 && inet_pton(AF_INET6, hostName.c_str(), address) != 1)
      SSL_set_tlsext_host_name(ssl, hostName.c_str());
    // Checks the name (or IP address) in the certificate when verifying.
    ok = SSL_set1_host(ssl, hostName.c_str()) == 1;
  }
  bool gaveUp = false;
  if (ok) {
    // Each WANT_READ or WANT_WRITE waits through the waiter and then repeats SSL_connect. Any
    // other error, a missing waiter or a waiter that gives up ends the loop with ok false.
    for (int rc = SSL_connect(ssl); rc != 1; rc = SSL_connect(ssl)) {
      const int reason = SSL_get_error(ssl, rc);
      const bool wants = reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE;
      if (!wait || !wants || !wait(reason == SSL_ERROR_WANT_WRITE)) {
        ok = false;
        // gaveUp is true only when the waiter refused. In that case the time-out message replaces
        // the OpenSSL queue text.
        gaveUp = wait && wants;
        break;
      }
    }
  }
  if (!ok) {
    error = gaveUp ? std::string("no answer to the TLS handshake in time") : LastError();
    // A certificate verification failure replaces both messages with the verifier's own reason.
    if (ssl && SSL_get_verify_result(ssl) != X509_V_OK)
      error = std::string("certificate: ") + X509_verify_cert_error_string(SSL_get_verify_result(ssl));
    SSL_free(ssl);
    return nullptr;
  }
  return std::unique_ptr<TlsStream>(new TlsStream(ssl));
}

// Only the session is freed here; the caller still owns the socket and closes it.
TlsStream::~TlsStream() { SSL_free(ssl_); }

ssize_t TlsStream::Read(char* buffer, std::size_t size, const Waiter& wait) {
  for (;;) {
    ERR_clear_error();
    // Caps the size at 2^30 so that it fits SSL_read's int parameter.
    int got = SSL_read(ssl_, buffer, int(std::min<std::size_t>(size, 1 << 30)));
    if (got > 0) return got;
    // ZERO_RETURN means the peer sent close_notify, and it is reported as end of stream. Any other
    // non-positive result either waits and retries or becomes -1.
    if (SSL_get_error(ssl_, got) == SSL_ERROR_ZERO_RETURN) return 0;
    if (!WaitAndRetry(ssl_, got, wait)) return -1;
  }
}

bool TlsStream::Write(std::string_view text, const Waiter& wait) {
  while (!text.empty()) {
    ERR_clear_error();
    // A retry after WANT_WRITE repeats the same buffer, as SSL_write requires.
    int sent = SSL_write(ssl_, text.data(), int(std::min<std::size_t>(text.size(), 1 << 30)));
    if (sent > 0) {
      // Advancing the view means the loop sends only what remains, until the text is empty or an
      // error ends it.
      text.remove_prefix(std::size_t(sent));
    } else if (!WaitAndRetry(ssl_, sent, wait)) {
      return false;
    }
  }
  return true;
}

// SSL_pending counts decrypted bytes still held inside OpenSSL. A caller that polls the socket has
// to check this first, or it may wait for data that has already arrived.
bool TlsStream::HasBuffered() const { return SSL_pending(ssl_) > 0; }

void TlsStream::Shutdown() {
  ERR_clear_error();
  // Makes a single SSL_shutdown call, which sends close_notify without waiting for the peer's
  // reply.
  SSL_shutdown(ssl_);
}

std::string TlsStream::Description() const {
  // Meaningful only after the handshake: the protocol version, a space, then the cipher name.
  return std::string(SSL_get_version(ssl_)) + " " + SSL_get_cipher_name(ssl_);
}

}  // namespace tls
