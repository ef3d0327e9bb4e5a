// See WebAccess.h.
#include "gateway/shell/WebAccess.h"

#include <arpa/inet.h>
#include <cctype>

#include "gateway/shell/WebSecret.h"

namespace shell {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// "name:port" -> "name", "[::1]:port" -> "::1"; nothing for a malformed
// bracket (then no rule matches it).
bool HostName(const std::string& hostHeader, std::string& name) {
  std::string host = hostHeader;
  if (!host.empty() && host.front() == '[') {
    std::size_t close = host.find(']');
    if (close == std::string::npos) return false;
    std::string rest = host.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    name = Lower(host.substr(1, close - 1));
    return true;
  }
  if (std::size_t colon = host.find(':'); colon != std::string::npos) host = host.substr(0, colon);
  name = Lower(host);
  return true;
}

bool IsAddressLiteral(const std::string& name) {
  // inet_pton reads only up to a NUL: "127.0.0.1\0.evil" must not pass.
  if (name.find('\0') != std::string::npos) return false;
  in_addr v4{};
  in6_addr v6{};
  return ::inet_pton(AF_INET, name.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, name.c_str(), &v6) == 1;
}

// A rebinding page reaches us under its own domain name; a literal address,
// the loopback names or this computer's own name cannot be one.
bool AcceptedHost(const std::string& hostHeader, const WebAccessRules& rules) {
  if (IsLoopbackHost(hostHeader)) return true;
  if (IsLoopbackAddress(rules.listenAddress)) return false;
  std::string name;
  if (!HostName(hostHeader, name) || name.empty()) return false;
  return IsAddressLiteral(name) || (!rules.computerName.empty() && name == Lower(rules.computerName)) ||
         name == Lower(rules.listenAddress);
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string BearerToken(std::string_view authorization) {
  authorization = Trim(authorization);
  constexpr std::string_view kScheme = "bearer ";
  if (authorization.size() <= kScheme.size()) return "";
  if (Lower(std::string(authorization.substr(0, kScheme.size()))) != kScheme) return "";
  return std::string(Trim(authorization.substr(kScheme.size())));
}

}  // namespace

bool IsLoopbackAddress(const std::string& address) {
  if (address == "localhost" || address == "::1") return true;
  if (address.find('\0') != std::string::npos) return false;
  in_addr v4{};
  return ::inet_pton(AF_INET, address.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

bool IsLoopbackHost(const std::string& hostHeader) {
  std::string name;
  return HostName(hostHeader, name) && IsLoopbackAddress(name);
}

std::string WebClientHost(const std::string& listenAddress) {
  if (listenAddress.empty() || listenAddress == "0.0.0.0") return "127.0.0.1";
  if (listenAddress == "::") return "::1";
  return listenAddress;
}

std::string WebUrl(const std::string& listenAddress, int port, const std::string& token) {
  std::string host = WebClientHost(listenAddress);
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  std::string url = "http://" + host + ":" + std::to_string(port) + "/";
  return token.empty() ? url : url + "?token=" + token;  // the token's letters need no escaping
}

std::string WebCookieName(int port) { return "pellgate-" + std::to_string(port); }

std::string WebCookieHeader(const WebAccessRules& rules) {
  // Max-Age: the token outlives a browser restart, so the cookie may too;
  // 400 days is the longest browsers keep one.
  return rules.cookieName + "=" + rules.secret + "; Path=/; Max-Age=34560000; HttpOnly; SameSite=Strict";
}

std::string CookieValue(std::string_view cookieHeader, std::string_view name) {
  while (!cookieHeader.empty()) {
    std::size_t end = cookieHeader.find(';');
    std::string_view pair = Trim(cookieHeader.substr(0, end));
    cookieHeader = end == std::string_view::npos ? std::string_view() : cookieHeader.substr(end + 1);
    std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos || Trim(pair.substr(0, equals)) != name) continue;
    std::string_view value = Trim(pair.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return "";
}

WebAccess CheckWebAccess(const WebRequestFacts& request, const WebAccessRules& rules) {
  if (!AcceptedHost(request.host, rules)) return WebAccess::kForeignHost;
  // Browsers name the page behind every request but same-origin GETs; a page
  // of ours comes from exactly the host the request is addressed to.
  if (request.hasOrigin && Lower(request.origin) != "http://" + Lower(request.host)) return WebAccess::kForeignOrigin;
  if (rules.secret.empty()) return WebAccess::kWrongSecret;  // never open without one
  if (request.hasHandOverToken) {
    return SameSecret(request.handOverToken, rules.secret) ? WebAccess::kHandOver : WebAccess::kWrongSecret;
  }
  std::string given = CookieValue(request.cookie, rules.cookieName);
  if (given.empty()) given = BearerToken(request.authorization);
  if (given.empty()) return WebAccess::kNoSecret;
  return SameSecret(given, rules.secret) ? WebAccess::kAllow : WebAccess::kWrongSecret;
}

}  // namespace shell
