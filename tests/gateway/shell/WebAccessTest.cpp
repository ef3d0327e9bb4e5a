// The web interface's gate from headers alone: which Host names pass, which
// Origins, where the secret may come from, and the cookie that keeps it.
#include <gtest/gtest.h>

#include "gateway/shell/WebAccess.h"

namespace shell {
namespace {

// The stored secret for every case; wrong secrets are made from it by dropping its first character
// and adding one, or by cutting it to 20 characters.
const std::string kSecret = "abcdefghijkmnpqrstuvwxyz23456789abcdefghijk";

// Accepts 127.x.x.x addresses, "localhost" in any case and [::1] in brackets, each with an
// optional port; a missing bracket, anything but a port after it, or any other name fails.
TEST(IsLoopbackHostTest, AcceptsOnlyLoopbackNames) {
  struct Case {
    const char* host;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},        {"127.0.0.1:20080", true}, {"localhost:20080", true},
      {"LOCALHOST", true},        {"[::1]:20080", true},     {"[::1]", true},
      {"127.1.2.3:80", true},     {"", false},               {"evil.example:20080", false},
      {"localhost.evil.example", false}, {"192.168.1.10:20080", false}, {"[::1", false},
      {"[::2]:20080", false},     {"[::1]x", false},         {"128.0.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(c.loopback, IsLoopbackHost(c.host));
  }
  // A NUL ends the text where the address parser stops reading (found by fuzzing).
  EXPECT_FALSE(IsLoopbackHost(std::string("127.0.0.1\0.evil.example", 23)));
  EXPECT_FALSE(IsLoopbackHost(std::string("[127.0.0.1\0::1]", 15)));
}

// One request; nullptr leaves a header (or the hand-over token) out.
WebRequestFacts Request(const char* method, const char* host, const char* origin = nullptr,
                        const std::string& cookie = "", const std::string& authorization = "",
                        const char* token = nullptr) {
  WebRequestFacts facts;
  facts.method = method;
  facts.host = host;
  // hasOrigin tells a missing Origin from an empty one, which is refused.
  facts.hasOrigin = origin != nullptr;
  facts.origin = origin ? origin : "";
  facts.cookie = cookie;
  facts.authorization = authorization;
  // Likewise an empty hand-over token differs from none and counts as a wrong secret.
  facts.hasHandOverToken = token != nullptr;
  facts.handOverToken = token ? token : "";
  return facts;
}

TEST(CheckWebAccessTest, DecidesFromHostOriginAndSecret) {
  // The cookie name carries the port, so a cookie for port 20081 counts as no secret.
  const std::string cookie = "pellgate-20080=" + kSecret;
  const std::string bearer = "Bearer " + kSecret;
  const char* local = "127.0.0.1:20080";
  struct Case {
    const char* name;
    const char* listen;
    WebRequestFacts request;
    WebAccess access;
  } cases[] = {
      {"cookie", "127.0.0.1", Request("GET", local, nullptr, cookie), WebAccess::kAllow},
      {"cookie among others", "127.0.0.1", Request("GET", "localhost:20080", nullptr, "theme=dark; " + cookie + "; x=1"),
       WebAccess::kAllow},
      {"bearer token", "127.0.0.1", Request("POST", local, nullptr, "", bearer), WebAccess::kAllow},
      {"bearer scheme in other case", "127.0.0.1", Request("POST", local, nullptr, "", "bearer " + kSecret),
       WebAccess::kAllow},
      {"no secret at all", "127.0.0.1", Request("GET", local), WebAccess::kNoSecret},
      {"cookie of another port's gateway", "127.0.0.1", Request("GET", local, nullptr, "pellgate-20081=" + kSecret),
       WebAccess::kNoSecret},
      {"basic instead of bearer", "127.0.0.1", Request("GET", local, nullptr, "", "Basic " + kSecret),
       WebAccess::kNoSecret},
      {"old cookie", "127.0.0.1", Request("GET", local, nullptr, "pellgate-20080=" + kSecret.substr(1) + "x"),
       WebAccess::kWrongSecret},
      {"prefix of the secret", "127.0.0.1", Request("GET", local, nullptr, "pellgate-20080=" + kSecret.substr(0, 20)),
       WebAccess::kWrongSecret},
      {"hand-over", "127.0.0.1", Request("GET", local, nullptr, "", "", kSecret.c_str()), WebAccess::kHandOver},
      {"hand-over with a wrong token, even with the cookie", "127.0.0.1",
       Request("GET", local, nullptr, cookie, "", "guess"), WebAccess::kWrongSecret},
      {"empty hand-over token", "127.0.0.1", Request("GET", local, nullptr, "", "", ""), WebAccess::kWrongSecret},
      {"own origin", "127.0.0.1", Request("POST", local, "http://127.0.0.1:20080", cookie), WebAccess::kAllow},
      {"foreign origin", "127.0.0.1", Request("POST", local, "http://evil.example", cookie),
       WebAccess::kForeignOrigin},
      {"same host, other port", "127.0.0.1", Request("POST", local, "http://127.0.0.1:8080", cookie),
       WebAccess::kForeignOrigin},
      {"https origin", "127.0.0.1", Request("POST", local, "https://127.0.0.1:20080", cookie),
       WebAccess::kForeignOrigin},
      {"opaque origin of a sandboxed frame", "127.0.0.1", Request("POST", local, "null", cookie),
       WebAccess::kForeignOrigin},
      {"empty origin header", "127.0.0.1", Request("POST", local, "", cookie), WebAccess::kForeignOrigin},
      {"rebound name on loopback", "127.0.0.1", Request("GET", "evil.example:20080", nullptr, cookie),
       WebAccess::kForeignHost},
      {"no Host header", "127.0.0.1", Request("GET", "", nullptr, cookie), WebAccess::kForeignHost},
      {"LAN address while listening on loopback", "127.0.0.1", Request("GET", "192.0.2.7:20080", nullptr, cookie),
       WebAccess::kForeignHost},
      {"beyond loopback: address literal", "0.0.0.0", Request("GET", "192.0.2.7:20080", nullptr, cookie),
       WebAccess::kAllow},
      {"beyond loopback: IPv6 literal", "::", Request("GET", "[2001:db8::7]:20080", nullptr, cookie),
       WebAccess::kAllow},
      {"beyond loopback: the computer's name", "0.0.0.0", Request("GET", "FAXHOST:20080", nullptr, cookie),
       WebAccess::kAllow},
      {"beyond loopback: loopback still", "192.0.2.7", Request("GET", "localhost:20080", nullptr, cookie),
       WebAccess::kAllow},
      {"beyond loopback: rebound name", "0.0.0.0", Request("GET", "faxhost.evil.example:20080", nullptr, cookie),
       WebAccess::kForeignHost},
      {"beyond loopback: still no entry without the secret", "0.0.0.0", Request("GET", "192.0.2.7:20080"),
       WebAccess::kNoSecret},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Secret, cookie name, listen address and computer name; off loopback, address literals and
    // the computer name (matched without case) pass, other names do not.
    WebAccessRules rules{kSecret, "pellgate-20080", c.listen, "faxhost"};
    EXPECT_EQ(c.access, CheckWebAccess(c.request, rules));
  }
}

TEST(CheckWebAccessTest, NoSecretStoredLetsNobodyIn) {
  // With no stored secret, an empty cookie value or empty token matches nothing and gives
  // kWrongSecret.
  WebAccessRules rules{"", "pellgate-20080", "127.0.0.1", "faxhost"};
  for (const WebRequestFacts& request : {Request("GET", "127.0.0.1:20080", nullptr, "pellgate-20080="),
                                         Request("GET", "127.0.0.1:20080", nullptr, "", "", "")}) {
    EXPECT_EQ(WebAccess::kWrongSecret, CheckWebAccess(request, rules));
  }
}

// The name must match exactly; spaces around "=" and the value are dropped, quotes are removed,
// and the first of two cookies with the name wins.
TEST(CookieValueTest, FindsTheNamedCookie) {
  struct Case {
    const char* header;
    const char* value;
  } cases[] = {
      {"pellgate-20080=abc", "abc"},
      {"a=1; pellgate-20080=abc; b=2", "abc"},
      {"a=1;pellgate-20080=abc", "abc"},
      {"pellgate-20080=\"abc\"", "abc"},
      {"pellgate-20080 = abc ", "abc"},
      {"xpellgate-20080=abc", ""},
      {"pellgate-200800=abc", ""},
      {"pellgate-20080", ""},
      {"pellgate-20080=abc; pellgate-20080=def", "abc"},
      {";;; ;", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(c.value, CookieValue(c.header, "pellgate-20080"));
  }
}

TEST(WebCookieTest, KeepsTheSecretFromScriptsAndOtherSites) {
  // The cookie name comes from the port, so this yields "pellgate-20080".
  WebAccessRules rules{kSecret, WebCookieName(20080), "127.0.0.1", ""};
  std::string header = WebCookieHeader(rules);
  // rfind from position 0 checks that the header starts with name=secret followed by ";".
  EXPECT_EQ(0u, header.rfind("pellgate-20080=" + kSecret + ";", 0));
  EXPECT_NE(std::string::npos, header.find("; HttpOnly"));
  EXPECT_NE(std::string::npos, header.find("; SameSite=Strict"));
  EXPECT_NE(std::string::npos, header.find("; Path=/"));
}

// A wildcard listen address becomes loopback of its family, IPv6 is put in brackets, and the token
// is added as a query only when it is not empty.
TEST(WebUrlTest, NamesAnAddressAClientOnThisMachineCanOpen) {
  struct Case {
    const char* listen;
    const char* token;
    const char* url;
  } cases[] = {
      {"127.0.0.1", "", "http://127.0.0.1:20080/"},
      {"127.0.0.1", "t0ken", "http://127.0.0.1:20080/?token=t0ken"},
      {"0.0.0.0", "t", "http://127.0.0.1:20080/?token=t"},
      {"::", "t", "http://[::1]:20080/?token=t"},
      {"::1", "", "http://[::1]:20080/"},
      {"192.0.2.7", "t", "http://192.0.2.7:20080/?token=t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listen);
    EXPECT_EQ(c.url, WebUrl(c.listen, 20080, c.token));
  }
}

}  // namespace
}  // namespace shell
