// Who may use the web interface, decided from a request's headers alone (no
// sockets here): the secret, as cookie or bearer token or, once, in the
// address pellgate prints; a Host that no rebound name can take; an Origin
// of the page's own. What to answer is the caller's business.
#pragma once

#include <string>
#include <string_view>

namespace shell {

// What the gate looks at in one request.
struct WebRequestFacts {
  std::string method;         // "GET", "POST", ...
  std::string host;           // Host header
  std::string origin;         // Origin header; empty when absent
  bool hasOrigin = false;
  std::string cookie;         // Cookie header
  std::string authorization;  // Authorization header
  std::string handOverToken;  // the "token" query parameter
  bool hasHandOverToken = false;
};

// Where the web interface listens and what it accepts.
struct WebAccessRules {
  std::string secret;        // the token from the secret file
  std::string cookieName;    // WebCookieName(port)
  std::string listenAddress; // "127.0.0.1", "0.0.0.0", "192.0.2.7", ...
  std::string computerName;  // accepted as Host beyond loopback
};

enum class WebAccess {
  kAllow,
  kHandOver,       // valid token in the address: set the cookie, redirect to the clean address
  kForeignHost,    // 403: a Host that a rebound name could have sent
  kForeignOrigin,  // 403: a request made by another site's page
  kNoSecret,       // 403: neither cookie nor bearer token
  kWrongSecret,    // 403: a secret that is not (any more) the stored one
};

WebAccess CheckWebAccess(const WebRequestFacts& request, const WebAccessRules& rules);

// "pellgate-20080": one cookie per port, as browsers keep cookies per host
// name, not per port, and two users' gateways may share a machine.
std::string WebCookieName(int port);

// The Set-Cookie value that hands the secret to a browser: HttpOnly (no
// script reads it), SameSite=Strict (no other site's page sends it).
std::string WebCookieHeader(const WebAccessRules& rules);

// The value of cookie `name` in a Cookie header (RFC 6265 5.4: "a=b; c=d");
// empty when absent.
std::string CookieValue(std::string_view cookieHeader, std::string_view name);

// The address a browser or client on this machine uses for a web interface
// listening on `listenAddress`: the wildcard addresses become loopback, IPv6
// gets brackets. "http://127.0.0.1:20080/", with "?token=..." when `token`
// is given.
std::string WebUrl(const std::string& listenAddress, int port, const std::string& token = "");

// The host a client on this machine connects to: "0.0.0.0" -> "127.0.0.1",
// "::" -> "::1", anything else as it is.
std::string WebClientHost(const std::string& listenAddress);

// True when a Host header value names the loopback interface (with or
// without a port): "localhost", "127.0.0.1", "[::1]".
bool IsLoopbackHost(const std::string& hostHeader);

// True for the loopback addresses and "localhost".
bool IsLoopbackAddress(const std::string& address);

}  // namespace shell
