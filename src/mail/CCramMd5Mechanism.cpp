// See CCramMd5Mechanism.h.
#include "mail/CCramMd5Mechanism.h"

#include <random>

#include "mail/Base64.h"
#include "mail/Md5.h"
#include "platform/sys/Clock.h"
#include "platform/sys/ComputerName.h"

namespace {

// Masks the generator output to 31 bits, so the challenge number lies between 0 and 2147483647.
// Each thread seeds its own generator once from random_device, so exchanges on different threads
// share no generator state.
uint32_t ChallengeNumber() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return generator() & 0x7fffffff;
}

}  // namespace

CCramMd5Mechanism::CCramMd5Mechanism() { RegisterSelf(); }

int CCramMd5Mechanism::ServerStart(AuthServerExchange& exchange, std::string& out) const {
  // "number.ticks@host" without angle brackets; clients hash it as it stands.
  std::string host = exchange.serverName.empty() ? sys::ComputerName() : exchange.serverName;
  // The challenge is kept in the exchange because ServerStep keys its HMAC with this exact text.
  // The tick count is cut to 32 bits, so it wraps rather than grows. With an empty serverName, the
  // computer name is the host part.
  exchange.challenge = std::to_string(ChallengeNumber()) + "." +
                       std::to_string(uint32_t(sys::TickCountMs())) + "@" + host;
  out = exchange.useBase64 ? Base64Encode(exchange.challenge) : exchange.challenge;
  return kAuthFirstChallenge;
}

int CCramMd5Mechanism::ServerStep(AuthServerExchange& exchange, std::string_view in,
                                  std::string& out) const {
  out.clear();
  std::string answer = exchange.useBase64 ? Base64Decode(in) : std::string(in);
  std::size_t space = answer.find(' ');
  if (space == std::string::npos || !exchange.credentialLookup) return kAuthRefused;
  exchange.user = answer.substr(0, space);
  std::string digest = answer.substr(space + 1);
  std::string password;
  if (!exchange.credentialLookup->LookupPassword(exchange.user, password)) return kAuthRefused;
  // The client's reply is "user digest", split at the first space. The digest must equal the
  // lower-case hex string exactly, so a reply with upper-case hex digits is refused.
  return HexLower(HmacMd5(exchange.challenge, password)) == digest ? kAuthAccepted : kAuthRefused;
}

int CCramMd5Mechanism::ClientStart(const AuthClientCredentials&, std::string& out) const {
  out.clear();
  // The client sends nothing with the command and waits for the server's challenge.
  return kAuthNoInitialResponse;
}

int CCramMd5Mechanism::ClientStep(const AuthClientCredentials& credentials, std::string_view in,
                                  std::string& out) const {
  std::string challenge = Base64Decode(in);
  // Unlike the server side, which checks useBase64, the client always decodes the challenge from
  // base64 and base64-encodes its answer.
  out = Base64Encode(credentials.user + " " + HexLower(HmacMd5(challenge, credentials.password)));
  return kAuthAccepted;
}
