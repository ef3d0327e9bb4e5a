// The sandboxed Lua engine: what a script can reach, the budgets that stop
// it, and what the site hears about errors.
#include "platform/script/ScriptEngine.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace script {
namespace {

// Script-visible object backed by a map. Reading an unknown name gives nullopt. A write succeeds
// only for a name already in the map, so scripts cannot add properties. It starts with the single
// property Value set to "start".
class MapObject final : public ScriptObject {
 public:
  std::optional<std::string> GetProperty(const std::string& name) const override {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  // A name not already in the map is refused and the map is left unchanged, so the set of
  // properties stays as it was built.
  bool SetProperty(const std::string& name, const std::string& value) override {
    if (!values.count(name)) return false;
    values[name] = value;
    return true;
  }
  std::map<std::string, std::string> values{{"Value", "start"}};
};

// Site that hands out the same MapObject for every name the engine asks about. It records each
// name asked and each error reported, so tests can check what the engine looked up and what it
// raised.
class RecordingSite final : public ScriptSite {
 public:
  // The name is recorded exactly as the script spelled it; the case test relies on seeing both
  // spellings.
  ScriptObject* GetItemInfo(const std::string& name) override {
    asked.push_back(name);
    return &object;
  }
  void OnScriptError(const ScriptError& error) override { errors.push_back(error); }
  MapObject object;
  std::vector<std::string> asked;
  std::vector<ScriptError> errors;
};

struct Fixture {
  // The site is attached before InitNew because CallsInTheWrongOrderFail shows InitNew fails
  // without one; Thing is the only named item registered.
  explicit Fixture(ScriptLimits limits = {}) : engine(ScriptEngine::Create(limits)) {
    EXPECT_EQ(engine->SetScriptSite(&site), kOk);
    EXPECT_EQ(engine->InitNew(), kOk);
    EXPECT_EQ(engine->AddNamedItem("Thing"), kOk);
  }
  // Start is skipped when parsing fails and the parse result is returned as is, so a syntax error
  // never reaches Start.
  HResult Run(const std::string& text) {
    HResult parsed = engine->ParseScriptText(text);
    return Failed(parsed) ? parsed : engine->Start();
  }
  std::string Global(const std::string& name) {
    auto globals = engine->GetScriptDispatch();
    return globals->GetProperty(name).value_or("<none>");
  }
  // Declared before engine, so members destroy in reverse order: the engine goes first while the
  // site it points to is still alive.
  RecordingSite site;
  std::unique_ptr<ScriptEngine> engine;
};

TEST(ScriptEngine, RunsScriptsAndReachesOnlyTheSandbox) {
  struct Case {
    const char* name;
    const char* script;
    const char* expected;  // value of the global "result" afterwards
  };
  // Each sandbox case expects the forbidden library or function to be absent, so tostring of it
  // gives "nil"; the last case expects getmetatable on the named item to return the string
  // "locked".
  const Case cases[] = {
      {"arithmetic and strings", "result = string.upper('ab') .. (6 * 7)", "AB42"},
      {"no io library", "result = tostring(io)", "nil"},
      {"no os library", "result = tostring(os)", "nil"},
      {"no require", "result = tostring(require)", "nil"},
      {"no load of code", "result = tostring(load) .. tostring(loadfile) .. tostring(dofile)", "nilnilnil"},
      {"no debug library", "result = tostring(debug)", "nil"},
      {"no bytecode dump", "result = tostring(string.dump)", "nil"},
      {"object metatable is locked", "result = getmetatable(Thing)", "locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture per case keeps globals set by one script from being seen by the next.
    Fixture f;
    ASSERT_EQ(f.Run(c.script), kOk);
    EXPECT_EQ(f.Global("result"), c.expected);
    // A script that returns kOk must also have reported nothing to the site.
    EXPECT_TRUE(f.site.errors.empty());
  }
}

TEST(ScriptEngine, NamedItemsAndFunctionsAreFoundWithoutRegardToCase) {
  Fixture f;
  std::vector<std::vector<std::string>> calls;
  // The function accepts only calls with exactly two arguments and otherwise returns the message
  // "refused"; the number 3 arrives as the string "3".
  ASSERT_EQ(f.engine->AddFunction("Submit", [&](const std::vector<std::string>& args) {
    calls.push_back(args);
    // A false result shows up in the script as nil followed by the message, which ok2 records as
    // "nil:refused".
    return ScriptCallResult{args.size() == 2, "refused"};
  }), kOk);
  // thing, THING, submit and SUBMIT each differ in case from the registered names Thing and
  // Submit.
  ASSERT_EQ(f.Run("a = thing.Value; THING.Value = 'changed'; ok1 = tostring(submit('f', 3));"
                  "local r, m = SUBMIT('only'); ok2 = tostring(r) .. ':' .. m"),
            kOk);
  EXPECT_EQ(f.Global("a"), "start");
  EXPECT_EQ(f.site.object.values["Value"], "changed");
  // Two accesses give two lookups, each with the spelling the script used.
  EXPECT_EQ(f.site.asked, (std::vector<std::string>{"thing", "THING"}));
  // The refused one-argument call still reaches the function, so both calls are recorded.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"f", "3"}));
  EXPECT_EQ(f.Global("ok1"), "true");
  EXPECT_EQ(f.Global("ok2"), "nil:refused");
}

TEST(ScriptEngine, UnregisteredNamesAreNotAskedFor) {
  Fixture f;
  // Other is not a registered item, so it resolves as an ordinary nil global and the site is never
  // asked.
  ASSERT_EQ(f.Run("result = tostring(Other)"), kOk);
  EXPECT_EQ(f.Global("result"), "nil");
  EXPECT_TRUE(f.site.asked.empty());
}

TEST(ScriptEngine, ErrorsReachTheSiteWithLineAndSourceText) {
  struct Case {
    const char* name;
    const char* script;
    long line;
    const char* sourceLine;
    const char* descriptionStart;
  };
  const Case cases[] = {
      {"call of nil", "x = 1\r\ny = 2\r\nundefined_function()\r\n", 3, "undefined_function()", "attempt to call a nil value"},
      {"unknown property", "x = 1\nlocal v = Thing.NoSuch\n", 2, "local v = Thing.NoSuch",
       "Object doesn't support this property or method: 'NoSuch'"},
      {"error raised by the script", "\n\n\n  error('stop here')", 4, "  error('stop here')", "stop here"},
      {"table as error object", "error({})", 1, "error({})", "(error object is a table value)"},
      {"wrong value type for a property", "Thing.Value = {}", 1, "Thing.Value = {}", "Type mismatch: 'Value'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    EXPECT_EQ(f.Run(c.script), kErrorReported);
    ASSERT_EQ(f.site.errors.size(), 1u);
    const ScriptError& e = f.site.errors[0];
    EXPECT_EQ(e.source, "Lua runtime error");
    EXPECT_EQ(e.line, c.line);
    EXPECT_EQ(e.sourceLine, c.sourceLine);
    // rfind at position 0 is a prefix test: the description must start with the expected text and
    // may carry more after it.
    EXPECT_EQ(e.description.rfind(c.descriptionStart, 0), 0u) << e.description;
    EXPECT_EQ(e.position, 0);
  }
}

TEST(ScriptEngine, SyntaxErrorIsReportedByParseAndNotToTheSite) {
  Fixture f;
  EXPECT_EQ(f.engine->ParseScriptText("x = = 1"), kSyntaxError);
  EXPECT_NE(f.engine->LastParseError().find("script:1:"), std::string::npos);
  EXPECT_TRUE(f.site.errors.empty());
}

TEST(ScriptEngine, BudgetsStopRunawayScripts) {
  struct Case {
    const char* name;
    const char* script;
    uint64_t maxInstructions;
    const char* descriptionStart;
  };
  const char* kStopped = "script stopped: it ran longer than its limit of 100000 instructions";
  // The allocation case gets a billion instructions so the memory cap, not the instruction budget,
  // stops it; the single string needs 64 MiB against a 4 MiB cap.
  const Case cases[] = {
      {"endless loop", "while true do end", 100000, kStopped},
      {"loop hidden in pcall", "while true do pcall(function() while true do end end) end", 100000, kStopped},
      {"many allocations", "local t = {} for i = 1, 1e9 do t[i] = string.rep('x', 1000) .. i end", 1'000'000'000,
       "Out of memory"},
      {"one huge string", "local s = string.rep('x', 64 * 1024 * 1024)", 100000, "Out of memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptLimits limits;
    limits.maxInstructions = c.maxInstructions;
    // 4 << 20 is 4 MiB, the memory cap for every case.
    limits.maxMemoryBytes = 4u << 20;
    Fixture f(limits);
    EXPECT_EQ(f.Run(c.script), kErrorReported);
    ASSERT_EQ(f.site.errors.size(), 1u);
    EXPECT_EQ(f.site.errors[0].description.rfind(c.descriptionStart, 0), 0u) << f.site.errors[0].description;
    // The stop may overshoot by at most 2000 instructions; with a limit of 100000, up to 102000
    // used passes.
    EXPECT_LE(f.engine->InstructionsUsed(), c.maxInstructions + 2000);
  }
}

TEST(ScriptEngine, CallsInTheWrongOrderFail) {
  auto engine = ScriptEngine::Create();
  EXPECT_EQ(engine->InitNew(), kUnexpected);  // no site yet
  EXPECT_EQ(engine->ParseScriptText("x = 1"), kUnexpected);
  EXPECT_EQ(engine->Start(), kUnexpected);
  // A null site is rejected as an invalid argument, not as a call made out of order.
  EXPECT_EQ(engine->SetScriptSite(nullptr), kInvalidArgument);
}

}  // namespace
}  // namespace script
