// The OpenSSL wrapper over a socket pair: a self-signed pair made and used,
// its fingerprint as openssl prints it, the client's name and chain checks,
// and the refusal of anything older than TLS 1.2.
#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <future>

#include "mail/TlsCertificate.h"
#include "mail/TlsContext.h"
#include "support/TempDir.h"

namespace {

using testing_support::TempDir;

// SetUp writes a fresh self-signed certificate and key for three names into a per-test temporary
// directory. Handshake pairs a server context with a client context across a Unix socket pair.
class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Writing to a socket whose peer has shut down would otherwise raise SIGPIPE and end the test
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    cert_ = dir_.Path() + "/gateway.crt";
    key_ = dir_.Path() + "/gateway.key";
    // An empty string from MakeSelfSignedPair means success.
    ASSERT_EQ(tls::MakeSelfSignedPair(cert_, key_, {"gw.example", "localhost", "127.0.0.1"}), "");
  }

  // Runs the server handshake on one end and `client` on the other.
  struct Outcome {
    bool serverOk;
    bool clientOk;
    std::string clientError;
  };
  // The server runs on another thread because each handshake blocks until the other end answers.
  // Each side exchanges a fixed five-byte message only after its handshake succeeds, so ok means
  // handshake plus one round trip.
  Outcome Handshake(const tls::TlsContext& server, const tls::TlsContext& client, const std::string& host) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    auto serverSide = std::async(std::launch::async, [&] {
      std::string error;
      auto stream = tls::TlsStream::Accept(server, fds[0], error);
      bool ok = stream != nullptr;
      if (ok) {
        char buffer[16];
        ok = stream->Read(buffer, sizeof buffer) == 5 && std::string(buffer, 5) == "hello" && stream->Write("world");
      }
      // Shutting down the server's end lets the client's Read return if the server failed before
      // replying.
      shutdown(fds[0], SHUT_RDWR);
      return ok;
    });
    Outcome outcome{};
    auto stream = tls::TlsStream::Connect(client, fds[1], host, outcome.clientError);
    if (stream && stream->Write("hello")) {
      char buffer[16];
      outcome.clientOk = stream->Read(buffer, sizeof buffer) == 5 && std::string(buffer, 5) == "world";
    } else {
      // When the client fails, shutting down its end lets the server's Accept or Read return
      // instead of waiting on a silent peer.
      shutdown(fds[1], SHUT_RDWR);
    }
    // get waits for the server thread, so both ends are finished before the stream is released and
    // the descriptors are closed.
    outcome.serverOk = serverSide.get();
    // The stream is dropped before the closes, so it never refers to a closed descriptor.
    stream.reset();
    close(fds[0]);
    close(fds[1]);
    return outcome;
  }

  TempDir dir_;
  std::string cert_, key_;
};

TEST_F(TlsTest, SelfSignedPairIsTrustedByItsOwnFileForItsNames) {
  std::string error;
  auto server = tls::TlsContext::Server(cert_, key_, error);
  ASSERT_TRUE(server) << error;
  // Client(true, file) verifies against the generated certificate file, and Client(true, "")
  // against system authorities alone. Client(false, "") does not verify at all.
  auto trusting = tls::TlsContext::Client(true, cert_, error);
  ASSERT_TRUE(trusting) << error;
  auto systemOnly = tls::TlsContext::Client(true, "", error);
  ASSERT_TRUE(systemOnly) << error;
  auto unchecked = tls::TlsContext::Client(false, "", error);
  ASSERT_TRUE(unchecked) << error;
  const struct {
    const char* name;
    const tls::TlsContext* client;
    std::string host;
    bool ok;
  } cases[] = {
      {"trusted, subject name", trusting.get(), "gw.example", true},
      {"trusted, IP address", trusting.get(), "127.0.0.1", true},
      {"trusted, localhost", trusting.get(), "localhost", true},
      {"trusted, wrong name", trusting.get(), "other.example", false},
      {"system authorities only", systemOnly.get(), "gw.example", false},
      {"not verifying", unchecked.get(), "anything", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome = Handshake(*server, *c.client, c.host);
    EXPECT_EQ(outcome.clientOk, c.ok) << outcome.clientError;
    EXPECT_EQ(outcome.serverOk, c.ok);
    // A refused case must name the certificate in the client's error, so a failure for some other
    // reason does not pass as a verification refusal.
    if (!c.ok) EXPECT_NE(outcome.clientError.find("certificate"), std::string::npos) << outcome.clientError;
  }
}

TEST_F(TlsTest, NothingOlderThanTls12) {
  std::string error;
  auto server = tls::TlsContext::Server(cert_, key_, error);
  ASSERT_TRUE(server) << error;
  auto oldClient = tls::TlsContext::Client(false, "", error);
  ASSERT_TRUE(oldClient);
  // A client that offers TLS 1.1 at most (allowed on its side) gets no session.
  SSL_CTX_set_security_level(oldClient->Native(), 0);
  // Security level 0 lets this client use the old protocols at all. The server context keeps its
  // own settings.
  SSL_CTX_set_min_proto_version(oldClient->Native(), TLS1_VERSION);
  SSL_CTX_set_max_proto_version(oldClient->Native(), TLS1_1_VERSION);
  // The host is empty because this client does not verify names.
  Outcome outcome = Handshake(*server, *oldClient, "");
  EXPECT_FALSE(outcome.serverOk);
  EXPECT_FALSE(outcome.clientOk);
  SSL_CTX_set_max_proto_version(oldClient->Native(), TLS1_2_VERSION);
  // Raising only the maximum on the same context shows that the earlier failure came from the
  // protocol version alone.
  EXPECT_TRUE(Handshake(*server, *oldClient, "").clientOk) << "TLS 1.2 itself is fine";
}

TEST_F(TlsTest, FingerprintAndKeyFile) {
  std::string fingerprint = tls::CertificateFingerprint(cert_);
  // The fingerprint is 32 bytes as two hex digits each, joined by 31 colons, giving 32*3-1 = 95
  // characters.
  ASSERT_EQ(fingerprint.size(), 32u * 3 - 1);
  EXPECT_EQ(fingerprint.find_first_not_of("0123456789ABCDEF:"), std::string::npos);
  // An empty result means no certificate could be read, whether the file holds a key or does not
  // exist.
  EXPECT_EQ(tls::CertificateFingerprint(key_), "") << "a key is no certificate";
  EXPECT_EQ(tls::CertificateFingerprint(dir_.Path() + "/missing.crt"), "");
  // A second pair is another certificate.
  ASSERT_EQ(tls::MakeSelfSignedPair(dir_.Path() + "/b.crt", dir_.Path() + "/b.key", {"gw.example"}), "");
  EXPECT_NE(tls::CertificateFingerprint(dir_.Path() + "/b.crt"), fingerprint);
  struct stat info;
  ASSERT_EQ(stat(key_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "the key is for the owner only";
  std::string error;
  // The server context must refuse a certificate paired with another pair's key.
  EXPECT_FALSE(tls::TlsContext::Server(cert_, dir_.Path() + "/b.key", error)) << "key of another pair";
  EXPECT_FALSE(error.empty());
}

}  // namespace
