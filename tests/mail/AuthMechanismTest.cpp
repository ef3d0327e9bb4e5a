// AUTH mechanisms: server and client sides, the registry, and that two
// exchanges on the shared mechanism objects do not disturb each other.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <regex>
#include <string>

#include "mail/AuthMechanismRegistry.h"
#include "mail/Base64.h"
#include "mail/CAuthMechanism.h"
#include "mail/Md5.h"

namespace {

// Passwords come from a fixed map. An unknown user returns false and leaves the password argument
// as it was.
class UserTable : public CredentialLookup {
 public:
  explicit UserTable(std::map<std::string, std::string> users) : users_(std::move(users)) {}
  bool LookupPassword(const std::string& user, std::string& password) const override {
    auto it = users_.find(user);
    if (it == users_.end()) return false;
    password = it->second;
    return true;
  }

 private:
  std::map<std::string, std::string> users_;
};

// Every exchange holds a pointer to this table, so it lives at namespace scope and outlasts all of
// them.
const UserTable kUsers({{"tim", "tanstaaftanstaaf"}, {"localuser", "secret"}});

// Each case gets a fresh exchange, so a challenge or user set in one case cannot carry into the
// next.
AuthServerExchange NewExchange() {
  AuthServerExchange exchange;
  exchange.serverName = "gateway.example";
  exchange.credentialLookup = &kUsers;
  return exchange;
}

// Builds the client's CRAM-MD5 answer by hand: base64 of the user, one space, then the lower-case
// hex of HmacMd5 over challenge and password.
std::string CramAnswer(const std::string& user, const std::string& password,
                       const std::string& challenge) {
  return Base64Encode(user + " " + HexLower(HmacMd5(challenge, password)));
}

// Same digest in upper-case hex, used to show the server compares the hex text exactly.
std::string UpperHex(const Md5Digest& digest) {
  std::string hex = HexLower(digest);
  for (char& ch : hex) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  return hex;
}

// Lookup ignores case and Name() returns the upper-case form. PLAIN is not registered, and an
// empty name finds nothing.
TEST(AuthRegistryTest, FindsBothMechanismsIgnoringCase) {
  ASSERT_NE(FindMechanism("cram-md5"), nullptr);
  EXPECT_EQ(FindMechanism("cram-md5")->Name(), "CRAM-MD5");
  EXPECT_EQ(FindMechanism("Login")->Name(), "LOGIN");
  EXPECT_EQ(FindMechanism("PLAIN"), nullptr);
  EXPECT_EQ(FindMechanism(""), nullptr);
}

// CRAM-MD5 wins over LOGIN whatever the offer order or letter case. Unregistered names are passed
// over, and an offer with nothing usable, or no offer at all, gives null.
TEST(AuthRegistryTest, ClientPrefersHighestPriorityThenFirstOffered) {
  const struct {
    std::vector<std::string> offered;
    const char* chosen;  // null: nothing usable
  } cases[] = {
      {{"LOGIN", "CRAM-MD5"}, "CRAM-MD5"},
      {{"cram-md5", "login"}, "CRAM-MD5"},
      {{"PLAIN", "LOGIN"}, "LOGIN"},
      {{"PLAIN", "XOAUTH2"}, nullptr},
      {{}, nullptr},
  };
  for (const auto& c : cases) {
    // The trace uses the first offered name, or "(none)" when the list is empty.
    SCOPED_TRACE(c.offered.empty() ? "(none)" : c.offered.front());
    CAuthMechanism* m = ChooseClientMechanism(c.offered);
    if (!c.chosen) {
      EXPECT_EQ(m, nullptr);
    } else {
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->Name(), c.chosen);
    }
  }
}

// A probe that registers itself under any name in its constructor, so the test can see what the
// registry accepts. Its server side refuses at once.
class NamedMechanism : public CAuthMechanism {
 public:
  explicit NamedMechanism(std::string name) : name_(std::move(name)) { RegisterSelf(); }
  int32_t Priority() const override { return 9; }
  std::string Name() const override { return name_; }
  int ServerStart(AuthServerExchange&, std::string&) const override { return kAuthRefused; }
  int ServerStep(AuthServerExchange&, std::string_view, std::string&) const override { return 0; }
  int ClientStart(const AuthClientCredentials&, std::string&) const override { return 0; }
  int ClientStep(const AuthClientCredentials&, std::string_view, std::string&) const override {
    return 0;
  }

 private:
  std::string name_;
};

// Of the three probes only X-TEST joins the registry: the "login" duplicate leaves the existing
// LOGIN in place, and the empty name is not added. After the scope ends the probes are destroyed,
// and the count drops back from 3 to 2.
TEST(AuthRegistryTest, SkipsEmptyAndDuplicateNamesAndUnregistersOnDestruction) {
  CAuthMechanism* login = FindMechanism("LOGIN");
  {
    NamedMechanism duplicate("login");
    NamedMechanism unnamed("");
    NamedMechanism extra("X-TEST");
    EXPECT_EQ(FindMechanism("LOGIN"), login);
    EXPECT_EQ(FindMechanism("x-test"), &extra);
    // Three here means CRAM-MD5, LOGIN and X-TEST.
    EXPECT_EQ(RegisteredMechanisms().size(), 3u);
  }
  EXPECT_EQ(FindMechanism("X-TEST"), nullptr);
  EXPECT_EQ(FindMechanism("LOGIN"), login);
  EXPECT_EQ(RegisteredMechanisms().size(), 2u);
}

// The challenge must be digits, a dot, digits, '@' and the exchange's serverName. out carries that
// same text in base64.
TEST(CramMd5Test, ChallengeIsNumberDotNumberAtHostWithoutBrackets) {
  AuthServerExchange exchange = NewExchange();
  std::string out;
  EXPECT_EQ(FindMechanism("CRAM-MD5")->ServerStart(exchange, out), kAuthFirstChallenge);
  EXPECT_TRUE(std::regex_match(exchange.challenge, std::regex(R"(\d+\.\d+@gateway\.example)")))
      << exchange.challenge;
  EXPECT_EQ(Base64Decode(out), exchange.challenge);
}

TEST(CramMd5Test, ServerJudgesAnswers) {
  const CAuthMechanism* cram = FindMechanism("CRAM-MD5");
  const struct {
    const char* name;
    // The challenge is forced to "C" instead of a generated one, so every answer can be built
    // before the exchange.
    std::string answer;  // built from the challenge "C" set below
    int status;
  } cases[] = {
      {"right digest", CramAnswer("tim", "tanstaaftanstaaf", "C"), kAuthAccepted},
      {"wrong password", CramAnswer("tim", "wrong", "C"), kAuthRefused},
      {"unknown user", CramAnswer("tom", "tanstaaftanstaaf", "C"), kAuthRefused},
      {"user name case matters", CramAnswer("Tim", "tanstaaftanstaaf", "C"), kAuthRefused},
      {"upper-case digest", Base64Encode("tim " + UpperHex(HmacMd5("C", "tanstaaftanstaaf"))),
       kAuthRefused},
      {"no space", Base64Encode("timb913a602"), kAuthRefused},
      {"not base64", "!!!!", kAuthRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AuthServerExchange exchange = NewExchange();
    exchange.challenge = "C";
    std::string out;
    EXPECT_EQ(cram->ServerStep(exchange, c.answer, out), c.status);
  }
}

// RFC 2195's own example exchange, client side.
TEST(CramMd5Test, ClientAnswersRfc2195Example) {
  const CAuthMechanism* cram = FindMechanism("CRAM-MD5");
  AuthClientCredentials credentials{"tim", "tanstaaftanstaaf"};
  std::string out;
  // CRAM-MD5 sends no initial response. ClientStep takes the server's base64 challenge and must
  // produce the RFC's base64 answer exactly.
  EXPECT_EQ(cram->ClientStart(credentials, out), kAuthNoInitialResponse);
  EXPECT_EQ(out, "");
  EXPECT_EQ(cram->ClientStep(credentials,
                             "PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+", out),
            kAuthAccepted);
  EXPECT_EQ(out, "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw");
}

TEST(CramMd5Test, ClientAndServerAgree) {
  const CAuthMechanism* cram = FindMechanism("CRAM-MD5");
  AuthServerExchange exchange = NewExchange();
  std::string challenge, answer, out;
  cram->ServerStart(exchange, challenge);
  // The base64 challenge from ServerStart goes straight to ClientStep, and its answer straight
  // back to ServerStep.
  cram->ClientStep({"localuser", "secret"}, challenge, answer);
  EXPECT_EQ(cram->ServerStep(exchange, answer, out), kAuthAccepted);
  // On acceptance the server stores the authenticated user name in the exchange.
  EXPECT_EQ(exchange.user, "localuser");
}

// The mechanism object is shared; each exchange keeps its own challenge.
TEST(CramMd5Test, InterleavedExchangesKeepTheirOwnChallenge) {
  const CAuthMechanism* cram = FindMechanism("CRAM-MD5");
  // The second exchange gets a different serverName. ASSERT_NE then confirms the two challenges
  // differ, so each answer can only pass against its own exchange's stored challenge.
  AuthServerExchange first = NewExchange(), second = NewExchange();
  second.serverName = "other.example";
  std::string challenge1, challenge2, answer1, answer2, out;
  cram->ServerStart(first, challenge1);
  cram->ServerStart(second, challenge2);
  ASSERT_NE(challenge1, challenge2);
  cram->ClientStep({"tim", "tanstaaftanstaaf"}, challenge1, answer1);
  cram->ClientStep({"localuser", "secret"}, challenge2, answer2);
  EXPECT_EQ(cram->ServerStep(first, answer1, out), kAuthAccepted);
  EXPECT_EQ(cram->ServerStep(second, answer2, out), kAuthAccepted);
}

// LOGIN takes two steps. The user name is stored after the first step, before any password check,
// and the outcome comes only from the password step, so an unknown user or an empty password still
// reaches the second prompt.
TEST(LoginTest, ServerFlow) {
  const CAuthMechanism* login = FindMechanism("LOGIN");
  const struct {
    const char* name;
    std::string user;
    std::string password;
    int status;
  } cases[] = {
      {"right password", "localuser", "secret", kAuthAccepted},
      {"wrong password", "localuser", "Secret", kAuthRefused},
      {"empty password", "localuser", "", kAuthRefused},
      {"unknown user", "nobody", "secret", kAuthRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AuthServerExchange exchange = NewExchange();
    std::string out;
    ASSERT_EQ(login->ServerStart(exchange, out), kAuthFirstChallenge);
    // Both prompts are fixed base64 strings, checked byte for byte.
    EXPECT_EQ(out, "VXNlcm5hbWU6");
    ASSERT_EQ(login->ServerStep(exchange, Base64Encode(c.user), out), kAuthNextChallenge);
    EXPECT_EQ(out, "UGFzc3dvcmQ6");
    EXPECT_EQ(exchange.user, c.user);
    EXPECT_EQ(login->ServerStep(exchange, Base64Encode(c.password), out), c.status);
  }
}

// The decoded prompt is matched by its start, ignoring case. A username prompt yields the user and
// kAuthNextChallenge, and a password prompt yields the password and kAuthAccepted, even with
// trailing text. Anything else, including a bare "User", is refused with empty output.
TEST(LoginTest, ClientAnswersPromptsInAnyCase) {
  const CAuthMechanism* login = FindMechanism("LOGIN");
  AuthClientCredentials credentials{"localuser", "secret"};
  const struct {
    std::string prompt;
    int status;
    std::string answer;
  } cases[] = {
      {"Username:", kAuthNextChallenge, "localuser"},
      {"username:", kAuthNextChallenge, "localuser"},
      {"PASSWORD:", kAuthAccepted, "secret"},
      {"Password: please", kAuthAccepted, "secret"},
      {"Realm:", kAuthRefused, ""},
      {"User", kAuthRefused, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt);
    std::string out;
    EXPECT_EQ(login->ClientStep(credentials, Base64Encode(c.prompt), out), c.status);
    EXPECT_EQ(Base64Decode(out), c.answer);
  }
}

// The third credential field decides the initial response. When true, the base64 user name is
// sent; when false, out is empty. Both calls return kAuthAccepted.
TEST(LoginTest, InitialResponseOnlyWhenAsked) {
  const CAuthMechanism* login = FindMechanism("LOGIN");
  std::string out;
  EXPECT_EQ(login->ClientStart({"localuser", "secret", true}, out), kAuthAccepted);
  EXPECT_EQ(out, Base64Encode("localuser"));
  EXPECT_EQ(login->ClientStart({"localuser", "secret", false}, out), kAuthAccepted);
  EXPECT_EQ(out, "");
}

}  // namespace
