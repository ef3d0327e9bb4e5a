// The print script host: the "velkor" object as scripts see it, the texts a
// failed step or a script error leaves, and the stop of a runaway script.
#include "gateway/dispatch/ScriptHost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/dispatch/CVBFaxObjects.h"

namespace dispatch {
namespace {

// Each run gets a fax object with known values, an instruction limit of 200000 that the stop
// message repeats, captured messages, and by default no print helper.
struct HostRun {
  explicit HostRun(ScriptPrintHelper printFile = {}) {
    object.SetFaxNumber("123456");
    object.SetFileName("/tmp/report.doc");
    object.SetPrinterName("FRITZfax");
    ScriptHostOptions options;
    options.limits.maxInstructions = 200000;
    options.messages.activity = [this](const std::string& t) { activities.push_back(t); };
    options.messages.notice = [this](const std::string& t) { notices.push_back(t); };
    options.printFile = std::move(printFile);
    host = std::make_unique<ScriptHost>(std::move(options));
  }
  // The engine must be started before the object is added; adding it without an engine only
  // records an error.
  bool Run(const std::string& text, const std::string& objectName = "velkor") {
    EXPECT_EQ(host->StartEngine(), 0);
    host->AddScriptObject(objectName, &object);
    return host->RunScript(text);
  }
  std::string Global(const std::string& name) const {
    return host->ScriptDispatch() ? host->ScriptDispatch()->GetProperty(name).value_or("<none>") : "<no dispatch>";
  }
  CVBFaxObjects object;
  std::vector<std::string> activities;
  std::vector<std::string> notices;
  std::unique_ptr<ScriptHost> host;
};

TEST(ScriptHost, ScriptsReadAndWriteTheFaxObject) {
  struct Case {
    const char* name;
    const char* script;
    const char* global;  // the global "seen" afterwards
    const char* faxNumber;
    const char* fileName;
    const char* printerName;
  };
  // The object name and the property names match without regard to case, and a number written to a
  // property reads back as text.
  const Case cases[] = {
      {"reads the fax number", "seen = velkor.FaxNumber", "123456", "123456", "/tmp/report.doc", "FRITZfax"},
      {"reads file and printer", "seen = velkor.FileName .. '|' .. velkor.PrinterName", "/tmp/report.doc|FRITZfax",
       "123456", "/tmp/report.doc", "FRITZfax"},
      {"object name in capitals", "seen = VELKOR.FaxNumber", "123456", "123456", "/tmp/report.doc", "FRITZfax"},
      {"property names without case", "seen = velkor.filename", "/tmp/report.doc", "123456", "/tmp/report.doc",
       "FRITZfax"},
      {"writes every property",
       "velkor.FaxNumber = '0401234'; Velkor.FileName = '/tmp/other.pdf'; velkor.printername = 'FRITZfax Color';"
       " seen = 'done'",
       "done", "0401234", "/tmp/other.pdf", "FRITZfax Color"},
      {"a number becomes text", "velkor.FaxNumber = 4711; seen = velkor.FaxNumber", "4711", "4711",
       "/tmp/report.doc", "FRITZfax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostRun run;
    EXPECT_TRUE(run.Run(c.script));
    // A successful run records no error at all.
    EXPECT_TRUE(run.host->Errors().empty());
    EXPECT_EQ(run.Global("seen"), c.global);
    EXPECT_EQ(run.object.FaxNumber(), c.faxNumber);
    EXPECT_EQ(run.object.FileName(), c.fileName);
    EXPECT_EQ(run.object.PrinterName(), c.printerName);
  }
}

// The name is matched without case whichever side uses capitals.
TEST(ScriptHost, ObjectRegisteredInCapitalsIsFoundInLowerCase) {
  HostRun run;
  EXPECT_TRUE(run.Run("seen = velkor.FaxNumber", "VELKOR"));
  EXPECT_EQ(run.Global("seen"), "123456");
}

// A syntax error only records a COM error, while a run-time error also records the failing source
// line and a generic COM error, and only its first text is shown.
TEST(ScriptHost, FailuresLeaveTheirTexts) {
  struct Case {
    const char* name;
    const char* script;
    std::vector<std::string> errors;
    std::vector<std::string> shown;  // activity lines, and the same as web notices
  };
  const std::string kStopped =
      "Lua runtime error\nscript stopped: it ran longer than its limit of 200000 instructions\nwhile true do end "
      "Zeile 2 Position 0";
  const Case cases[] = {
      {"syntax error shows nothing", "x = = 1", {"COM Error: 0x800a03ea\nError parsing script text"}, {}},
      {"run-time error with line",
       "x = 1\r\nvelkor.Nothing = 'a'\r\n",
       {"Lua runtime error\nObject doesn't support this property or method: 'Nothing'\nvelkor.Nothing = 'a' Zeile 2 "
        "Position 0",
        "velkor.Nothing = 'a'", "COM Error: 0x80020101\nError running the script"},
       {"Lua runtime error\nObject doesn't support this property or method: 'Nothing'\nvelkor.Nothing = 'a' Zeile 2 "
        "Position 0"}},
      {"endless loop is stopped",
       "n = 0\nwhile true do end\n",
       {kStopped, "while true do end", "COM Error: 0x80020101\nError running the script"},
       {kStopped}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostRun run;
    // Every failure case must end with RunScript returning false.
    EXPECT_FALSE(run.Run(c.script));
    EXPECT_EQ(run.host->Errors(), c.errors);
    EXPECT_EQ(run.activities, c.shown);
    EXPECT_EQ(run.notices, c.shown);
    // After any failed run the host keeps no script dispatch.
    EXPECT_EQ(run.host->ScriptDispatch(), nullptr);
  }
}

// Without StartEngine the object cannot be added, and the script then fails to parse with the same
// COM code.
TEST(ScriptHost, ObjectAddedWithoutEngineIsRecorded) {
  ScriptHost host(ScriptHostOptions{});
  CVBFaxObjects object;
  host.AddScriptObject("velkor", &object);
  // Both errors are recorded in the order they happened.
  EXPECT_FALSE(host.RunScript("x = 1"));
  EXPECT_EQ(host.Errors(), (std::vector<std::string>{"COM Error: 0x8000ffff\nCould not add Exposed-Script-Object [velkor]",
                                                     "COM Error: 0x8000ffff\nError parsing script text"}));
}

// The helper is reachable as both PrintFile and printfile; it returns success plus a reason, which
// the script can take as a second result.
TEST(ScriptHost, PrintHelperSubmitsThroughTheHost) {
  std::vector<std::pair<std::string, std::string>> printed;
  HostRun run([&](const std::string& file, const std::string& printer) {
    printed.emplace_back(file, printer);
    // Only FRITZfax succeeds; the reason is always filled in, but the script reads it only on
    // failure.
    return script::ScriptCallResult{printer == "FRITZfax", "Printer not found: " + printer};
  });
  EXPECT_TRUE(run.Run("ok = tostring(PrintFile(velkor.FileName, velkor.PrinterName));"
                      "local r, why = printfile('/tmp/x.pdf', 'Nowhere'); failed = why"));
  EXPECT_EQ(printed, (std::vector<std::pair<std::string, std::string>>{{"/tmp/report.doc", "FRITZfax"},
                                                                      {"/tmp/x.pdf", "Nowhere"}}));
  EXPECT_EQ(run.Global("ok"), "true");
  EXPECT_EQ(run.Global("failed"), "Printer not found: Nowhere");
}

// Without a helper, PrintFile is an undefined global, so the call fails as a call of nil.
TEST(ScriptHost, WithoutPrintHelperScriptsCannotPrint) {
  HostRun run;
  EXPECT_FALSE(run.Run("PrintFile('/etc/passwd', 'FRITZfax')"));
  ASSERT_FALSE(run.host->Errors().empty());
  EXPECT_NE(run.host->Errors()[0].find("attempt to call a nil value (global 'PrintFile')"), std::string::npos);
}

}  // namespace
}  // namespace dispatch
