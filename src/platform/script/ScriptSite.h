// What the script engine asks of its host: the objects behind the names the
// host registered, and where a run-time error goes.
#pragma once

#include <string>

#include "platform/script/ScriptObject.h"

namespace script {

// A run-time error as the engine reports it to the site.
struct ScriptError {
  std::string source;       // "Lua runtime error"
  std::string description;  // the message, without the chunk/line prefix
  std::string sourceLine;   // the text of the script line, empty when unknown
  long line = 0;            // 1-based line in the script text, 0 when unknown
  long position = 0;        // character position in the line; Lua reports none, so 0
};

class ScriptSite {
 public:
  virtual ~ScriptSite() = default;

  // The object registered under name (the script's spelling); nullptr when
  // there is none. The object stays owned by the host.
  virtual ScriptObject* GetItemInfo(const std::string& name) = 0;
  // Called once for an error that ended the script.
  virtual void OnScriptError(const ScriptError& error) = 0;
};

}  // namespace script
