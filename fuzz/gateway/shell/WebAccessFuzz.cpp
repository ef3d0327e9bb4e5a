// The web interface's request gate on arbitrary headers. Lines of the input:
// Host, Origin, Cookie, Authorization, hand-over token (a missing line is a
// missing header). Whatever the bytes, only the stored secret lets a request
// in or hands a cookie over.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "gateway/shell/WebAccess.h"

namespace {

const std::string kSecret = "abcdefghijkmnpqrstuvwxyz23456789abcdefghijk";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  for (std::size_t start = 0; start <= text.size() && lines.size() < 5;) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  lines.resize(5);
  shell::WebRequestFacts request;
  request.method = "POST";
  request.host = lines[0];
  request.hasOrigin = !lines[1].empty();
  request.origin = lines[1];
  request.cookie = lines[2];
  request.authorization = lines[3];
  request.hasHandOverToken = !lines[4].empty();
  request.handOverToken = lines[4];

  for (const char* listen : {"127.0.0.1", "0.0.0.0"}) {
    shell::WebAccessRules rules{kSecret, "pellgate-20080", listen, "faxhost"};
    shell::WebAccess access = shell::CheckWebAccess(request, rules);
    if (access == shell::WebAccess::kHandOver && request.handOverToken != kSecret) std::abort();
    if (access == shell::WebAccess::kAllow && !Contains(request.cookie, kSecret) &&
        !Contains(request.authorization, kSecret))
      std::abort();
    if (access == shell::WebAccess::kAllow && std::string(listen) == "127.0.0.1" && !shell::IsLoopbackHost(request.host))
      std::abort();
    // A cookie value is always a piece of the header it came from.
    if (!Contains(request.cookie, shell::CookieValue(request.cookie, "pellgate-20080"))) std::abort();
  }
  return 0;
}
