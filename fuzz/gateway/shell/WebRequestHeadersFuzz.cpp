// What the web interface reads from a request before any handler runs: the
// Host header (only loopback names pass) and Accept-Language (the page's
// language). The first line is the Host value, the rest Accept-Language.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gateway/shell/TextTable.h"
#include "gateway/shell/WebAccess.h"

namespace {

bool Known(const std::string& language) {
  for (const std::string& l : shell::AvailableLanguages())
    if (l == language) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::size_t line = text.find('\n');
  std::string host = text.substr(0, line);
  std::string accept = line == std::string::npos ? std::string() : text.substr(line + 1);
  if (shell::IsLoopbackHost(host)) {
    // A loopback Host names one of the loopback spellings and holds no NUL.
    std::string lower;
    for (char c : host) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (lower.rfind("localhost", 0) != 0 && lower.rfind("127.", 0) != 0 && lower.rfind("[::1]", 0) != 0 &&
        lower.rfind("[127.", 0) != 0)
      std::abort();
    // The address part (inside brackets, or before the port) holds no NUL;
    // the port is not looked at.
    std::size_t addressEnd = host[0] == '[' ? host.find(']') : host.find(':');
    if (host.substr(0, addressEnd).find('\0') != std::string::npos) std::abort();
  }
  if (!Known(shell::ChooseLanguage(accept))) std::abort();
  return 0;
}
