// A SASL mechanism for SMTP AUTH, client and server side. The mechanism
// objects are process-wide and shared by every session, so everything one
// exchange must remember lives in the caller's AuthServerExchange.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mail/CredentialLookup.h"

// Status values of the Start/Step operations.
enum AuthStatus : int {
  kAuthRefused = 0,
  kAuthAccepted = 1,           // server: authenticated; client: answer written
  kAuthNextChallenge = 2,      // server: a further challenge follows (334)
  kAuthFirstChallenge = 4,     // server: the first challenge was written (334)
  kAuthNoInitialResponse = 5,  // client: AUTH is sent without an initial response
};

// State of one server-side exchange, owned by the session that runs it.
struct AuthServerExchange {
  int step = 0;                 // LOGIN: 1 after "Username:" was asked
  std::string user;             // filled from the client's answer
  std::string challenge;        // last CRAM-MD5 challenge sent
  bool useBase64 = true;        // challenges and answers travel base64-encoded
  std::string serverName;       // host name in CRAM-MD5 challenges; empty: this machine
  const CredentialLookup* credentialLookup = nullptr;  // not owned
};

// What the client side needs for one AUTH.
struct AuthClientCredentials {
  std::string user;
  std::string password;
  // The gateway sends the user name with AUTH LOGIN; the transport does not.
  bool loginInitialResponse = true;
};

class CAuthMechanism {
 public:
  CAuthMechanism() = default;
  CAuthMechanism(const CAuthMechanism&) = delete;
  CAuthMechanism& operator=(const CAuthMechanism&) = delete;
  // Removes the mechanism from the registry.
  virtual ~CAuthMechanism();

  // The client prefers the highest.
  virtual int32_t Priority() const = 0;
  virtual std::string Name() const = 0;

  // Writes the first challenge into `out`; kAuthFirstChallenge.
  virtual int ServerStart(AuthServerExchange& exchange, std::string& out) const = 0;
  // Judges one client line; kAuthNextChallenge with `out`, kAuthAccepted or kAuthRefused.
  virtual int ServerStep(AuthServerExchange& exchange, std::string_view in, std::string& out) const = 0;
  // Writes the initial response (possibly empty).
  virtual int ClientStart(const AuthClientCredentials& credentials, std::string& out) const = 0;
  // Answers one server challenge (the text after "334 ").
  virtual int ClientStep(const AuthClientCredentials& credentials, std::string_view in,
                         std::string& out) const = 0;

 protected:
  // Derived constructors call this once their Name() works.
  void RegisterSelf();
};
