// Runs one print script: starts the engine, exposes the host's objects and
// the print helper, runs the text to its end and keeps the error texts.
// One host per script run; nothing is kept between runs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gateway/dispatch/ScriptSite.h"
#include "gateway/dispatch/UserMessages.h"
#include "platform/script/ScriptEngine.h"

namespace dispatch {

// The print helper scripts may call as PrintFile(file, printer): submits the
// file to the printer through the print system. A failure's message goes
// back to the script as the second result.
using ScriptPrintHelper =
    std::function<script::ScriptCallResult(const std::string& file, const std::string& printer)>;

struct ScriptHostOptions {
  script::ScriptLimits limits;
  UserMessages messages;
  ScriptPrintHelper printFile;  // absent: scripts have no PrintFile
};

class ScriptHost {
 public:
  explicit ScriptHost(ScriptHostOptions options);
  ~ScriptHost();
  ScriptHost(const ScriptHost&) = delete;
  ScriptHost& operator=(const ScriptHost&) = delete;

  // Creates and connects the engine; 0 on success, else the failing step's result.
  script::HResult StartEngine();
  // Makes object visible to the script under name; the host does not own it.
  void AddScriptObject(const std::string& name, script::ScriptObject* object);
  // Parses and runs the text to its end. False when a step failed.
  bool RunScript(const std::string& text);

  const std::vector<std::string>& Errors() const { return site_.Errors(); }
  // The script's globals after a successful run; null otherwise.
  script::ScriptObject* ScriptDispatch() const { return scriptDispatch_.get(); }

 private:
  ScriptHostOptions options_;
  ScriptSite site_;
  std::unique_ptr<script::ScriptEngine> engine_;
  std::unique_ptr<script::ScriptObject> scriptDispatch_;
};

}  // namespace dispatch
