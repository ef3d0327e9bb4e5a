// The embedded script engine (Lua 5.4) behind the interface the print script
// host drives: site, named items, parse, start. Scripts run sandboxed: no
// files, processes or modules, only the base, string, table, math, utf8 and
// coroutine libraries, the host's named objects and the host's functions, and
// they are stopped after an instruction budget and a memory budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/script/ScriptObject.h"
#include "platform/script/ScriptResult.h"
#include "platform/script/ScriptSite.h"

struct lua_State;
struct lua_Debug;

namespace script {

struct ScriptLimits {
  // Virtual-machine instructions one Start may execute (roughly a second or two).
  uint64_t maxInstructions = 200'000'000;
  // Bytes the script's state may hold.
  std::size_t maxMemoryBytes = 32u << 20;
};

// A host function callable from scripts with text arguments. A failure gives
// the script the two results nil and the message; success gives true.
struct ScriptCallResult {
  bool ok = false;
  std::string message;
};
using ScriptFunction = std::function<ScriptCallResult(const std::vector<std::string>& args)>;

class ScriptEngine {
 public:
  // Null when the engine cannot be created (out of memory).
  static std::unique_ptr<ScriptEngine> Create(const ScriptLimits& limits = {});
  ~ScriptEngine();
  ScriptEngine(const ScriptEngine&) = delete;
  ScriptEngine& operator=(const ScriptEngine&) = delete;

  HResult SetScriptSite(ScriptSite* site);
  // Opens the sandboxed libraries; needs a site.
  HResult InitNew();
  // Makes a name visible to scripts; the object comes from the site's
  // GetItemInfo on each use. Scripts find it without regard to case.
  HResult AddNamedItem(const std::string& name);
  // A global function for scripts, also found without regard to case.
  HResult AddFunction(const std::string& name, ScriptFunction function);
  // Compiles one script block; kSyntaxError when it does not compile
  // (LastParseError then holds the compiler's message).
  HResult ParseScriptText(const std::string& text);
  const std::string& LastParseError() const { return lastParseError_; }
  // Runs the parsed blocks in order. A run-time error (the instruction and
  // memory limits included) goes to the site's OnScriptError and gives
  // kErrorReported.
  HResult Start();
  // The script's global variables as an object (raw, case-sensitive names;
  // texts and numbers read as text). Null before InitNew.
  std::unique_ptr<ScriptObject> GetScriptDispatch();

  // Instructions executed by the last Start (counted in steps of the hook interval).
  uint64_t InstructionsUsed() const { return instructionsUsed_; }

 private:
  explicit ScriptEngine(const ScriptLimits& limits);
  struct Chunk {
    int reference;
    std::string text;
  };

  static void* Allocate(void* engine, void* block, std::size_t oldSize, std::size_t newSize);
  static void CountHook(lua_State* state, lua_Debug* debug);
  static int OpenSandbox(lua_State* state);
  static int GlobalIndex(lua_State* state);
  static int ObjectIndex(lua_State* state);
  static int ObjectNewIndex(lua_State* state);
  static int CallHostFunction(lua_State* state);
  static int TracePrint(lua_State* state);
  static int MessageHandler(lua_State* state);
  static ScriptEngine& Of(lua_State* state);

  void ResolveGlobal(const char* name, ScriptObject** object, int* function) const;
  void CaptureError(lua_State* state, const char* message);
  ScriptError ErrorForChunk(const Chunk& chunk, int status) const;

  ScriptLimits limits_;
  lua_State* state_ = nullptr;
  std::size_t memoryInUse_ = 0;
  uint64_t instructionsUsed_ = 0;
  ScriptSite* site_ = nullptr;
  bool initialised_ = false;
  std::vector<std::string> namedItems_;  // lower-cased
  std::vector<std::pair<std::string, ScriptFunction>> functions_;  // lower-cased name
  std::vector<Chunk> chunks_;
  std::string lastParseError_;
  // Filled by the message handler for the error being raised.
  std::string errorMessage_;
  long errorLine_ = 0;
  // Text handed from C++ to Lua; kept here so no C++ object is alive when
  // Lua raises an error (a longjmp past a destructor).
  std::string scratch_;
};

}  // namespace script
