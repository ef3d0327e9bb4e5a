// Lua 5.4 behind the script engine interface; see ScriptEngine.h.
//
// Lua reports errors with longjmp. Every C function below therefore does its
// C++ work (strings, vectors, host calls) in a helper that returns before any
// Lua call that may raise, so no C++ destructor is ever skipped.
#include "platform/script/ScriptEngine.h"

#include <lua.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "trace/TraceLine.h"

namespace script {
namespace {

// The leading '=' makes Lua use "script" verbatim as the source name; CaptureError compares frame
// sources with this whole string, and kChunkPrefix must match how messages then begin.
constexpr char kChunkName[] = "=script";        // messages read "script:<line>: ..."
constexpr char kChunkPrefix[] = "script:";
constexpr char kObjectMetatable[] = "pell.script.object";
// The hook fires every 1000 instructions, so with the default budget of 200,000,000 the stop comes
// once the count passes the limit, at 200,001,000 counted.
constexpr int kHookInterval = 1000;             // instructions between two budget checks
constexpr char kRuntimeErrorSource[] = "Lua runtime error";

// The cast to unsigned char keeps tolower defined for bytes above 127; stored names and looked-up
// names both pass through here, which is what makes lookups case-blind.
std::string Lowered(const std::string& text) {
  std::string out = text;
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Line `number` (1-based) of a text, counting line breaks the way Lua's lexer
// does ("\n", "\r", "\r\n" and "\n\r" each end one line).
std::string LineOfText(const std::string& text, long number) {
  long line = 1;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\n' && c != '\r') continue;
    if (line == number) return text.substr(start, i - start);
    if (i + 1 < text.size() && (text[i + 1] == '\n' || text[i + 1] == '\r') && text[i + 1] != c) ++i;
    ++line;
    start = i + 1;
  }
  return line == number ? text.substr(start) : std::string();
}

// "script:12: message" -> "message".
std::string WithoutChunkPosition(const std::string& message) {
  // Only an exact "script:" start, one or more digits and then ": " is stripped; "script:x: m" or
  // "script:12:m" stay whole.
  if (message.rfind(kChunkPrefix, 0) != 0) return message;
  std::size_t i = sizeof(kChunkPrefix) - 1;
  std::size_t digits = i;
  while (digits < message.size() && std::isdigit(static_cast<unsigned char>(message[digits]))) ++digits;
  if (digits == i || digits + 1 >= message.size() || message[digits] != ':' || message[digits + 1] != ' ') return message;
  return message.substr(digits + 2);
}

// The script's globals as an object, read and written raw.
class GlobalsObject final : public ScriptObject {
 public:
  explicit GlobalsObject(lua_State* state) : state_(state) {}

  std::optional<std::string> GetProperty(const std::string& name) const override {
    // Request lives on this C++ frame and reaches Get as light userdata; running Get under
    // lua_pcall means a Lua error unwinds only Get's frame and comes back here as a status.
    Request request{this, name, {}, false, false};
    lua_pushcfunction(state_, &GlobalsObject::Get);
    lua_pushlightuserdata(state_, &request);
    if (lua_pcall(state_, 1, 0, 0) != LUA_OK) {
      // Pops the error value pcall leaves; any failure, running out of memory included, reads as
      // the property being absent.
      lua_pop(state_, 1);
      return std::nullopt;
    }
    if (!request.found) return std::nullopt;
    return request.value;
  }

  bool SetProperty(const std::string& name, const std::string& value) override {
    Request request{this, name, value, false, true};
    lua_pushcfunction(state_, &GlobalsObject::Set);
    lua_pushlightuserdata(state_, &request);
    if (lua_pcall(state_, 1, 0, 0) != LUA_OK) {
      lua_pop(state_, 1);
      return false;
    }
    return true;
  }

 private:
  struct Request {
    const GlobalsObject* self;
    std::string name;
    std::string value;
    bool found;
    bool write;
  };

  static int Get(lua_State* state) {
    auto* request = static_cast<Request*>(lua_touserdata(state, 1));
    lua_pushglobaltable(state);
    lua_pushlstring(state, request->name.data(), request->name.size());
    // rawget skips the globals' __index, so host functions and named items never show up here,
    // only variables the script set itself.
    lua_rawget(state, -2);
    // Numbers are converted by lua_tolstring, so 3 reads as "3"; tables, booleans and nil count as
    // not found.
    if (lua_type(state, -1) == LUA_TSTRING || lua_type(state, -1) == LUA_TNUMBER) {
      std::size_t length = 0;
      const char* text = lua_tolstring(state, -1, &length);
      request->value.assign(text, length);
      request->found = true;
    }
    return 0;
  }

  static int Set(lua_State* state) {
    auto* request = static_cast<Request*>(lua_touserdata(state, 1));
    lua_pushglobaltable(state);
    lua_pushlstring(state, request->name.data(), request->name.size());
    lua_pushlstring(state, request->value.data(), request->value.size());
    // Values are always stored as Lua strings, so after SetProperty("n", "5") the script sees the
    // text "5", not a number.
    lua_rawset(state, -3);
    return 0;
  }

  lua_State* state_;
};

}  // namespace

ScriptEngine::ScriptEngine(const ScriptLimits& limits) : limits_(limits) {}

std::unique_ptr<ScriptEngine> ScriptEngine::Create(const ScriptLimits& limits) {
  std::unique_ptr<ScriptEngine> engine(new ScriptEngine(limits));
  // The allocator gets the engine as its opaque pointer, so even the state's own allocation counts
  // against maxMemoryBytes; once the state exists its extra space gets the engine pointer, which
  // Of reads back in every static callback.
  engine->state_ = lua_newstate(&ScriptEngine::Allocate, engine.get());
  if (!engine->state_) return nullptr;
  *static_cast<ScriptEngine**>(lua_getextraspace(engine->state_)) = engine.get();
  return engine;
}

ScriptEngine::~ScriptEngine() {
  // Closing releases every block through Allocate, so memoryInUse_ falls back as the state goes.
  if (state_) lua_close(state_);
}

ScriptEngine& ScriptEngine::Of(lua_State* state) {
  return **static_cast<ScriptEngine**>(lua_getextraspace(state));
}

void* ScriptEngine::Allocate(void* opaque, void* block, std::size_t oldSize, std::size_t newSize) {
  auto* engine = static_cast<ScriptEngine*>(opaque);
  // When block is null Lua passes a type tag in oldSize rather than a size, so held is taken as
  // zero then.
  std::size_t held = block ? oldSize : 0;
  if (newSize == 0) {
    std::free(block);
    engine->memoryInUse_ -= held;
    return nullptr;
  }
  // Only growth is checked; shrinking and freeing always pass. With the limit 100 bytes away,
  // growing a 50-byte block to 200 needs 50 bytes past it, so nullptr makes Lua raise a memory
  // error.
  if (newSize > held && engine->memoryInUse_ - held + newSize > engine->limits_.maxMemoryBytes) return nullptr;
  void* grown = std::realloc(block, newSize);
  // On failure the count stays as it was, since realloc keeps the old block.
  if (grown) engine->memoryInUse_ = engine->memoryInUse_ - held + newSize;
  return grown;
}

void ScriptEngine::CountHook(lua_State* state, lua_Debug*) {
  ScriptEngine& engine = Of(state);
  engine.instructionsUsed_ += kHookInterval;
  if (engine.instructionsUsed_ > engine.limits_.maxInstructions) {
    // From now on every instruction raises, so a script's own pcall cannot
    // swallow the stop and carry on.
    lua_sethook(state, &ScriptEngine::CountHook, LUA_MASKCOUNT, 1);
    luaL_error(state, "script stopped: it ran longer than its limit of %I instructions",
               static_cast<lua_Integer>(engine.limits_.maxInstructions));
  }
}

HResult ScriptEngine::SetScriptSite(ScriptSite* site) {
  if (!site) return kInvalidArgument;
  // The site can be set only once; a second call gives kUnexpected even with the same site.
  if (site_) return kUnexpected;
  site_ = site;
  return kOk;
}

int ScriptEngine::OpenSandbox(lua_State* state) {
  static const luaL_Reg kLibraries[] = {
      {LUA_GNAME, luaopen_base},          {LUA_TABLIBNAME, luaopen_table}, {LUA_STRLIBNAME, luaopen_string},
      {LUA_MATHLIBNAME, luaopen_math},    {LUA_UTF8LIBNAME, luaopen_utf8}, {LUA_COLIBNAME, luaopen_coroutine},
  };
  for (const luaL_Reg& library : kLibraries) {
    // The final 1 also stores each library as a global; the pop drops the copy luaL_requiref
    // leaves on the stack.
    luaL_requiref(state, library.name, library.func, 1);
    lua_pop(state, 1);
  }
  // Whatever reaches files or compiles code outside the host's control goes.
  for (const char* name : {"dofile", "loadfile", "load", "collectgarbage"}) {
    lua_pushnil(state);
    lua_setglobal(state, name);
  }
  lua_getglobal(state, LUA_STRLIBNAME);
  lua_pushnil(state);
  // string.dump is removed too, since it turns functions into binary chunks.
  lua_setfield(state, -2, "dump");
  lua_pop(state, 1);
  // print is replaced so script output goes to the trace instead of standard output.
  lua_pushcfunction(state, &ScriptEngine::TracePrint);
  lua_setglobal(state, "print");

  luaL_newmetatable(state, kObjectMetatable);
  lua_pushcfunction(state, &ScriptEngine::ObjectIndex);
  lua_setfield(state, -2, "__index");
  lua_pushcfunction(state, &ScriptEngine::ObjectNewIndex);
  lua_setfield(state, -2, "__newindex");
  // With __metatable set, getmetatable on a host object returns "locked" and setmetatable on it
  // fails.
  lua_pushliteral(state, "locked");
  lua_setfield(state, -2, "__metatable");
  lua_pop(state, 1);

  // Names the script does not define itself are looked up among the host's
  // functions and named objects, without regard to case.
  lua_pushglobaltable(state);
  // Only misses reach GlobalIndex, so a global the script assigns hides a host name of the same
  // spelling.
  lua_newtable(state);
  lua_pushcfunction(state, &ScriptEngine::GlobalIndex);
  lua_setfield(state, -2, "__index");
  lua_setmetatable(state, -2);
  lua_pop(state, 1);
  return 0;
}

HResult ScriptEngine::InitNew() {
  // Needs SetScriptSite first and runs once; OpenSandbox runs under pcall so a memory error while
  // opening libraries comes back as kOutOfMemory instead of escaping.
  if (!site_ || initialised_) return kUnexpected;
  lua_pushcfunction(state_, &ScriptEngine::OpenSandbox);
  if (lua_pcall(state_, 0, 0, 0) != LUA_OK) {
    lua_pop(state_, 1);
    return kOutOfMemory;
  }
  initialised_ = true;
  return kOk;
}

HResult ScriptEngine::AddNamedItem(const std::string& name) {
  if (!initialised_) return kUnexpected;
  if (name.empty()) return kInvalidArgument;
  namedItems_.push_back(Lowered(name));
  return kOk;
}

HResult ScriptEngine::AddFunction(const std::string& name, ScriptFunction function) {
  if (!initialised_) return kUnexpected;
  if (name.empty() || !function) return kInvalidArgument;
  // Each call appends, and ResolveGlobal takes the first match, so a name added twice keeps
  // calling its first function.
  functions_.emplace_back(Lowered(name), std::move(function));
  return kOk;
}

// Functions are searched before named items, so a function and an item with the same name resolve
// to the function; exceptions are caught because this runs inside a Lua callback, where none may
// cross into Lua.
void ScriptEngine::ResolveGlobal(const char* name, ScriptObject** object, int* function) const {
  *object = nullptr;
  *function = -1;
  try {
    std::string key = Lowered(name);
    for (std::size_t i = 0; i < functions_.size(); ++i) {
      if (functions_[i].first == key) {
        *function = static_cast<int>(i);
        return;
      }
    }
    // GetItemInfo gets the name as the script spelled it, not the lowered key.
    if (site_ && std::find(namedItems_.begin(), namedItems_.end(), key) != namedItems_.end()) {
      *object = site_->GetItemInfo(name);
    }
  } catch (...) {
    *object = nullptr;
    *function = -1;
  }
}

int ScriptEngine::GlobalIndex(lua_State* state) {
  // Non-string keys, such as a number index on the globals, fall through as nil.
  if (lua_type(state, 2) != LUA_TSTRING) return 0;
  ScriptObject* object = nullptr;
  int function = -1;
  Of(state).ResolveGlobal(lua_tostring(state, 2), &object, &function);
  if (function >= 0) {
    lua_pushinteger(state, function);
    // The function's index travels as an upvalue; each lookup builds a new closure.
    lua_pushcclosure(state, &ScriptEngine::CallHostFunction, 1);
    return 1;
  }
  // Each lookup wraps the pointer in a new userdata that holds only the pointer and frees nothing.
  if (!object) return 0;
  *static_cast<ScriptObject**>(lua_newuserdatauv(state, sizeof(ScriptObject*), 0)) = object;
  luaL_setmetatable(state, kObjectMetatable);
  return 1;
}

int ScriptEngine::ObjectIndex(lua_State* state) {
  ScriptObject* object = *static_cast<ScriptObject**>(luaL_checkudata(state, 1, kObjectMetatable));
  const char* name = luaL_checkstring(state, 2);
  ScriptEngine& engine = Of(state);
  bool found = false;
  try {
    std::optional<std::string> value = object->GetProperty(name);
    found = value.has_value();
    // The text is built in scratch_, not a local, so when lua_error jumps out no std::string is
    // left undestroyed.
    engine.scratch_ = found ? *value : std::string("Object doesn't support this property or method: '") + name + "'";
  } catch (...) {
    engine.scratch_ = "Out of memory";
  }
  lua_pushlstring(state, engine.scratch_.data(), engine.scratch_.size());
  // lua_error never returns; its int only satisfies the signature.
  return found ? 1 : lua_error(state);
}

int ScriptEngine::ObjectNewIndex(lua_State* state) {
  ScriptObject* object = *static_cast<ScriptObject**>(luaL_checkudata(state, 1, kObjectMetatable));
  const char* name = luaL_checkstring(state, 2);
  int type = lua_type(state, 3);
  // Booleans, tables and nil are refused before any C++ object exists, so luaL_error here skips no
  // destructors.
  if (type != LUA_TSTRING && type != LUA_TNUMBER) return luaL_error(state, "Type mismatch: '%s'", name);
  std::size_t length = 0;
  const char* value = lua_tolstring(state, 3, &length);  // a number becomes its text here
  ScriptEngine& engine = Of(state);
  bool stored = false;
  try {
    stored = object->SetProperty(name, std::string(value, length));
    if (!stored) engine.scratch_ = std::string("Object doesn't support this property or method: '") + name + "'";
  } catch (...) {
    engine.scratch_ = "Out of memory";
  }
  if (stored) return 0;
  lua_pushlstring(state, engine.scratch_.data(), engine.scratch_.size());
  return lua_error(state);
}

int ScriptEngine::CallHostFunction(lua_State* state) {
  int count = lua_gettop(state);
  for (int i = 1; i <= count; ++i) {
    int type = lua_type(state, i);
    // luaL_argerror raises with the argument's position, such as "bad argument #2".
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return luaL_argerror(state, i, "text expected");
    lua_tolstring(state, i, nullptr);  // numbers become texts before any C++ object exists
  }
  ScriptEngine& engine = Of(state);
  // at() rather than [] turns a bad index into an exception caught below.
  auto index = static_cast<std::size_t>(lua_tointeger(state, lua_upvalueindex(1)));
  bool ok = false;
  try {
    std::vector<std::string> args;
    for (int i = 1; i <= count; ++i) {
      std::size_t length = 0;
      const char* text = lua_tolstring(state, i, &length);
      args.emplace_back(text, length);
    }
    ScriptCallResult result = engine.functions_.at(index).second(args);
    ok = result.ok;
    engine.scratch_ = std::move(result.message);
  } catch (const std::exception& error) {
    engine.scratch_ = error.what();
  } catch (...) {
    engine.scratch_ = "host function failed";
  }
  // The script sees true on success, or nil and the message on failure, including when the host
  // function throws.
  if (ok) {
    lua_pushboolean(state, 1);
    return 1;
  }
  lua_pushnil(state);
  lua_pushlstring(state, engine.scratch_.data(), engine.scratch_.size());
  return 2;
}

int ScriptEngine::TracePrint(lua_State* state) {
  int count = lua_gettop(state);
  luaL_Buffer buffer;
  luaL_buffinit(state, &buffer);
  for (int i = 1; i <= count; ++i) {
    if (i > 1) luaL_addchar(&buffer, '\t');
    // luaL_tolstring honours __tostring and pushes the text, which luaL_addvalue moves into the
    // buffer; tabs separate values as in standard print.
    luaL_tolstring(state, i, nullptr);
    luaL_addvalue(&buffer);
  }
  luaL_pushresult(&buffer);
  // The %s stops at an embedded NUL, so text after one is not traced.
  TraceLine("script: %s", lua_tostring(state, -1));
  return 0;
}

void ScriptEngine::CaptureError(lua_State* state, const char* message) {
  errorLine_ = 0;
  lua_Debug frame;
  // Level 0 is the message handler itself, so the walk starts at 1 and takes the innermost frame
  // of the script chunk; C frames have currentline -1 and are skipped, so an error in a host
  // function reports the script line that called it.
  for (int level = 1; lua_getstack(state, level, &frame); ++level) {
    lua_getinfo(state, "Sl", &frame);
    if (frame.currentline > 0 && std::strcmp(frame.source, kChunkName) == 0) {
      errorLine_ = frame.currentline;
      break;
    }
  }
  try {
    errorMessage_ = WithoutChunkPosition(message);
  } catch (...) {
    errorMessage_.clear();
  }
}

int ScriptEngine::MessageHandler(lua_State* state) {
  int type = lua_type(state, 1);
  // Converts a numeric error value in place so lua_tostring below gets text.
  if (type == LUA_TNUMBER) lua_tolstring(state, 1, nullptr);
  char described[64];
  const char* message = described;
  if (type == LUA_TSTRING || type == LUA_TNUMBER) {
    message = lua_tostring(state, 1);
  } else {
    // A table error value reads "(error object is a table value)", well within the 64 bytes.
    std::snprintf(described, sizeof described, "(error object is a %s value)", luaL_typename(state, 1));
  }
  Of(state).CaptureError(state, message);
  // Returns the error value unchanged; Start uses only the fields CaptureError filled.
  return 1;
}

ScriptError ScriptEngine::ErrorForChunk(const Chunk& chunk, int status) const {
  ScriptError error;
  error.source = kRuntimeErrorSource;
  // Lua does not call the message handler for memory errors, so the captured message and line are
  // not used and a fixed text is given.
  if (status == LUA_ERRMEM) {
    error.description = "Out of memory";
    return error;
  }
  error.description = errorMessage_;
  error.line = errorLine_;
  if (error.line > 0) error.sourceLine = LineOfText(chunk.text, error.line);
  return error;
}

HResult ScriptEngine::ParseScriptText(const std::string& text) {
  if (!initialised_) return kUnexpected;
  lastParseError_.clear();
  // Mode "t" loads only source text and refuses precompiled binary chunks.
  int status = luaL_loadbufferx(state_, text.data(), text.size(), kChunkName, "t");
  if (status != LUA_OK) {
    const char* message = lua_tostring(state_, -1);
    lastParseError_ = message ? message : "out of memory";
    lua_pop(state_, 1);
    return status == LUA_ERRMEM ? kOutOfMemory : kSyntaxError;
  }
  // luaL_ref pops the compiled function and keeps it in the registry until Start releases it.
  int reference = luaL_ref(state_, LUA_REGISTRYINDEX);
  if (reference == LUA_REFNIL) return kOutOfMemory;
  chunks_.push_back(Chunk{reference, text});
  return kOk;
}

HResult ScriptEngine::Start() {
  if (!initialised_) return kUnexpected;
  instructionsUsed_ = 0;
  // The count restarts at each Start, so the budget applies per run, not across runs.
  lua_sethook(state_, &ScriptEngine::CountHook, LUA_MASKCOUNT, kHookInterval);
  HResult result = kOk;
  for (const Chunk& chunk : chunks_) {
    errorMessage_.clear();
    errorLine_ = 0;
    // The handler sits under the chunk, at -2 when pcall runs, so it sees the error before the
    // stack unwinds and can still read the failing line.
    lua_pushcfunction(state_, &ScriptEngine::MessageHandler);
    lua_rawgeti(state_, LUA_REGISTRYINDEX, chunk.reference);
    int status = lua_pcall(state_, 0, 0, -2);
    if (status != LUA_OK) {
      // Pops both the error value and the handler.
      lua_pop(state_, 2);
      if (site_) site_->OnScriptError(ErrorForChunk(chunk, status));
      result = kErrorReported;
      // Blocks after a failing one do not run.
      break;
    }
    lua_pop(state_, 1);
  }
  // Removing the hook also ends the every-instruction hook CountHook installs once the limit is
  // passed.
  lua_sethook(state_, nullptr, 0, 0);
  // References are released and the list emptied whether or not a block failed, so each parsed
  // block runs at most once and a later Start needs new parses.
  for (const Chunk& chunk : chunks_) luaL_unref(state_, LUA_REGISTRYINDEX, chunk.reference);
  chunks_.clear();
  return result;
}

std::unique_ptr<ScriptObject> ScriptEngine::GetScriptDispatch() {
  if (!initialised_) return nullptr;
  // The object holds the raw state, so it must not be used after the engine is destroyed.
  return std::make_unique<GlobalsObject>(state_);
}

}  // namespace script
