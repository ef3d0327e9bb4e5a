// See CLoginMechanism.h.
#include "mail/CLoginMechanism.h"

#include <strings.h>

#include "mail/Base64.h"

namespace {

constexpr const char* kUsernamePrompt = "VXNlcm5hbWU6";  // "Username:"
constexpr const char* kPasswordPrompt = "UGFzc3dvcmQ6";  // "Password:"

bool StartsWithIgnoringCase(const std::string& text, const char* prefix) {
  std::size_t n = std::char_traits<char>::length(prefix);
  // A case-insensitive prefix test that is false when the text is shorter than the prefix.
  return text.size() >= n && strncasecmp(text.data(), prefix, n) == 0;
}

}  // namespace

CLoginMechanism::CLoginMechanism() { RegisterSelf(); }

int CLoginMechanism::ServerStart(AuthServerExchange& exchange, std::string& out) const {
  out = kUsernamePrompt;
  // Step 1 tells ServerStep that the next answer is the user name.
  exchange.step = 1;
  return kAuthFirstChallenge;
}

int CLoginMechanism::ServerStep(AuthServerExchange& exchange, std::string_view in,
                                std::string& out) const {
  // Any step other than 1 treats the answer as the password.
  if (exchange.step == 1) {
    exchange.user = Base64Decode(in);
    out = kPasswordPrompt;
    exchange.step = 2;
    return kAuthNextChallenge;
  }
  out.clear();
  std::string given = Base64Decode(in);
  std::string stored;
  bool known = exchange.credentialLookup &&
               exchange.credentialLookup->LookupPassword(exchange.user, stored);
  // An unknown user and a wrong password give the same refusal. The comparison is between the
  // decoded answer and the stored plain text.
  return known && stored == given ? kAuthAccepted : kAuthRefused;
}

int CLoginMechanism::ClientStart(const AuthClientCredentials& credentials, std::string& out) const {
  // With loginInitialResponse, the base64 user name goes out with the command. The prompts that
  // follow are still answered by their text in ClientStep.
  out = credentials.loginInitialResponse ? Base64Encode(credentials.user) : std::string();
  return kAuthAccepted;
}

int CLoginMechanism::ClientStep(const AuthClientCredentials& credentials, std::string_view in,
                                std::string& out) const {
  std::string prompt = Base64Decode(in);
  // Prompts are recognised by their decoded text, not by their order, so "username:" in any case
  // also gets the user name.
  if (StartsWithIgnoringCase(prompt, "Username:")) {
    out = Base64Encode(credentials.user);
    return kAuthNextChallenge;
  }
  if (StartsWithIgnoringCase(prompt, "Password:")) {
    out = Base64Encode(credentials.password);
    return kAuthAccepted;
  }
  // An unrecognised prompt gets an empty base64 answer, and the exchange is reported refused.
  out = Base64Encode("");
  return kAuthRefused;
}
