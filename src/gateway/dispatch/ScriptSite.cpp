// See ScriptSite.h.
#include "gateway/dispatch/ScriptSite.h"

#include <strings.h>

#include <cstdint>
#include <cstdio>

#include "trace/TraceLine.h"

namespace dispatch {

// A success records nothing and returns true. A failure stores the code line followed by the
// step's message; for example, a result of -1 gives "COM Error: 0xffffffff" and then the message.
bool ScriptSite::RecordResult(script::HResult result, const std::string& stepMessage) {
  if (!script::Failed(result)) return true;
  char code[32];
  // The cast through uint32_t keeps the code at eight hex digits even where long is 64 bits. The
  // longest text is 21 bytes, which fits in 32.
  std::snprintf(code, sizeof code, "COM Error: 0x%08lx\n", static_cast<unsigned long>(static_cast<uint32_t>(result)));
  errors_.push_back(code + stepMessage);
  return false;
}

script::ScriptObject* ScriptSite::GetItemInfo(const std::string& name) {
  // Names are compared ignoring case, and the first match wins; an unknown name gives null.
  for (const auto& [itemName, object] : namedItems_) {
    if (strcasecmp(itemName.c_str(), name.c_str()) == 0) return object;
  }
  return nullptr;
}

std::string FormatScriptError(const script::ScriptError& error) {
  // "Zeile" and "Position" are part of the text the user sees in the activity list and the notice.
  const char* format = "%s\n%s\n%s Zeile %ld Position %ld";
  // The first call only measures. The buffer gets one extra byte for the terminator, which is then
  // popped.
  int length = std::snprintf(nullptr, 0, format, error.source.c_str(), error.description.c_str(),
                             error.sourceLine.c_str(), error.line, error.position);
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), format, error.source.c_str(), error.description.c_str(),
                error.sourceLine.c_str(), error.line, error.position);
  text.pop_back();
  return text;
}

void ScriptSite::OnScriptError(const script::ScriptError& error) {
  std::string text = FormatScriptError(error);
  TraceLine("script error line %ld: %s", error.line, error.description.c_str());
  messages_.Activity(text);
  messages_.Notice(text);
  errors_.push_back(text);
  // The failing source line is also stored as an entry of its own, so one error can add two
  // entries to Errors.
  if (!error.sourceLine.empty()) errors_.push_back(error.sourceLine);
}

}  // namespace dispatch
