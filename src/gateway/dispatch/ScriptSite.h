// The print script host's side of the engine: the named objects it exposes
// and the list of error texts a script run left behind.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "gateway/dispatch/UserMessages.h"
#include "platform/script/ScriptResult.h"
#include "platform/script/ScriptSite.h"

namespace dispatch {

class ScriptSite final : public script::ScriptSite {
 public:
  explicit ScriptSite(UserMessages messages) : messages_(std::move(messages)) {}

  // A negative result adds "COM Error: 0x%08lx\n" and the step's message to
  // the error list. True for success.
  bool RecordResult(script::HResult result, const std::string& stepMessage);

  void AddNamedItem(const std::string& name, script::ScriptObject* object) { namedItems_.emplace_back(name, object); }
  void ClearNamedItems() { namedItems_.clear(); }
  void ClearErrors() { errors_.clear(); }
  const std::vector<std::string>& Errors() const { return errors_; }

  // The named object, the name matched without regard to case.
  script::ScriptObject* GetItemInfo(const std::string& name) override;
  // The error text goes to the error list, the activity list and the web
  // notices; the source line follows it in the error list.
  void OnScriptError(const script::ScriptError& error) override;

 private:
  UserMessages messages_;
  std::vector<std::pair<std::string, script::ScriptObject*>> namedItems_;
  std::vector<std::string> errors_;
};

// "%s\n%s\n%s Zeile %ld Position %ld": source, description, source line, line, position.
std::string FormatScriptError(const script::ScriptError& error);

}  // namespace dispatch
