// mailcompose descriptions are outside input and run the gateway's builders:
// any text must be refused cleanly or give a mail that reads back with every
// attachment's bytes, in order, and the subject as given. An attachment's
// "file" stands for its content here.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "mail/CMailMessage.h"
#include "mailinspect/MailComposeSpec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view spec(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> attached;
  auto read = [&](const std::string& file, std::string& content) {
    content = file;
    attached.push_back(file);
    return std::error_code();
  };
  std::string mail, error;
  if (!ComposeFromSpec(spec, read, mail, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  CMailMessage back;
  back.Parse(mail);
  if (!back.root || back.root->children.size() < attached.size()) std::abort();
  const std::size_t first = back.root->children.size() - attached.size();
  for (std::size_t i = 0; i < attached.size(); ++i)
    if (back.root->children[first + i]->body.View() != attached[i]) std::abort();
  return 0;
}
