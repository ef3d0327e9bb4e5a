// See ScriptHost.h.
#include "gateway/dispatch/ScriptHost.h"

#include "trace/TraceLine.h"

namespace dispatch {

// site_ is built from options_.messages after the move. This works only because options_ is
// declared before site_ and so is initialised first.
ScriptHost::ScriptHost(ScriptHostOptions options) : options_(std::move(options)), site_(options_.messages) {}

// The script's globals view refers into the engine, so it goes first.
ScriptHost::~ScriptHost() {
  // Both resets run before the members are destroyed themselves, so site_, which the engine was
  // given a pointer to, is still alive while the engine goes.
  scriptDispatch_.reset();
  engine_.reset();
}

script::HResult ScriptHost::StartEngine() {
  // Starting again drops the errors, the old dispatch and the old engine, so each start begins
  // from nothing.
  site_.ClearErrors();
  scriptDispatch_.reset();
  engine_ = script::ScriptEngine::Create(options_.limits);
  if (!engine_) {
    site_.RecordResult(script::kOutOfMemory, "Scripting Engine (VBScript.dll) not started");
    return script::kOutOfMemory;
  }
  script::HResult result = engine_->SetScriptSite(&site_);
  // On failure the engine is dropped, so a later AddScriptObject or RunScript records kUnexpected
  // and does not call a half-built engine.
  if (!site_.RecordResult(result, "Could not host scripting site")) {
    engine_.reset();
    return result;
  }
  result = engine_->InitNew();
  if (!site_.RecordResult(result, "Could not initialize scripting parser")) {
    engine_.reset();
    return result;
  }
  // Named items from an earlier start are forgotten, so objects must be added after StartEngine.
  site_.ClearNamedItems();
  if (options_.printFile) {
    ScriptPrintHelper printFile = options_.printFile;
    // The helper is copied into the lambda. A call needs exactly two arguments; PrintFile("a.txt")
    // returns false with the message below.
    engine_->AddFunction("PrintFile", [printFile](const std::vector<std::string>& args) {
      if (args.size() != 2) return script::ScriptCallResult{false, "PrintFile needs a file and a printer"};
      return printFile(args[0], args[1]);
    });
  }
  return script::kOk;
}

void ScriptHost::AddScriptObject(const std::string& name, script::ScriptObject* object) {
  // Without an engine there is nothing to register with; record it instead of
  // calling through a null engine.
  script::HResult result = engine_ ? engine_->AddNamedItem(name) : script::kUnexpected;
  site_.RecordResult(result, "Could not add Exposed-Script-Object [" + name + "]");
  // The site keeps the object even when the engine refused the name.
  site_.AddNamedItem(name, object);
}

bool ScriptHost::RunScript(const std::string& text) {
  script::HResult result = engine_ ? engine_->ParseScriptText(text) : script::kUnexpected;
  if (!site_.RecordResult(result, "Error parsing script text")) {
    // The parse error's detail goes only to the trace; Errors gets the step message.
    if (engine_ && !engine_->LastParseError().empty()) TraceLine("script: %s", engine_->LastParseError().c_str());
    return false;
  }
  result = engine_->Start();
  if (!site_.RecordResult(result, "Error running the script")) return false;
  // Fetched only after Start succeeds, so ScriptDispatch stays null after any failed step.
  scriptDispatch_ = engine_->GetScriptDispatch();
  return site_.RecordResult(scriptDispatch_ ? script::kOk : script::kUnexpected, "Error getting script dispatch");
}

}  // namespace dispatch
