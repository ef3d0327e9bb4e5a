// "printto.inf" is an administrator's file: loading any text must not crash,
// every command must split into tokens of at most 258 characters, and a
// built command must contain the file's path when its entry names %file%.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gateway/dispatch/CommandTokenizer.h"
#include "gateway/dispatch/PrintCommandTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  dispatch::PrintCommandTable table;
  table.LoadText(text, [](const std::string& root, const std::string& keyPath) {
    if (keyPath.empty() || keyPath[0] == '\\') return dispatch::RegistryDefaultValue{};
    return dispatch::RegistryDefaultValue{true, root + ":" + keyPath + " \"%file%\""};
  });
  for (const auto& [key, command] : table.Entries()) {
    for (const dispatch::CommandToken& token : dispatch::SplitCommand(command)) {
      if (token.text.size() > dispatch::kMaxCommandTokenLength) std::abort();
    }
    if (table.Lookup(key) != command) std::abort();
  }
  std::string built = table.BuildCommand("/tmp/fuzz.pdf", "FRITZfax");
  if (table.Lookup("pdf").find("%file%") != std::string::npos && built.find("/tmp/fuzz.pdf") == std::string::npos) {
    std::abort();
  }
  return 0;
}
