// The print drivers against the built-in print queue in a private HOME: each
// path ends as a job (or as no job) on the test printer "FRITZfax", and the
// user's default printer is put back or left as the design has it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "gateway/dispatch/ExtensionList.h"
#include "gateway/dispatch/PrintDriverList.h"
#include "gateway/dispatch/QuickViewPrintDriver.h"
#include "gateway/dispatch/RegistryDefaultValues.h"
#include "gateway/dispatch/ShellPrintDriver.h"
#include "gateway/shell/GatewaySettings.h"
#include "platform/print/BuiltinQueue.h"
#include "platform/sys/SyncBatch.h"
#include "platform/print/PrintBackend.h"
#include "platform/registry/RegistryKey.h"

namespace dispatch {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes; a path that cannot be opened yields an empty string rather
// than an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Executable files get mode 0755 so the drivers and the shell can start them directly through
// their #! line.
void WriteFile(const std::string& path, const std::string& text, bool executable = false) {
  std::ofstream(path, std::ios::binary) << text;
  if (executable) ::chmod(path.c_str(), 0755);
}

// A private HOME with the built-in queue holding "FRITZfax" and "Office"
// (the user's default), and a drivers context over it.
class PrintDriversTest : public ::testing::Test {
 protected:
  // Every variable in kIsolatedVariables is saved before any is changed, so TearDown can put each
  // back or unset it.
  void SetUp() override {
    for (const char* name : kIsolatedVariables) {
      const char* value = std::getenv(name);
      savedEnvironment_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    std::string pattern = (fs::temp_directory_path() / "pelldrv_XXXXXX").string();
    // mkdtemp fills in the XXXXXX of the buffer in place and returns null on failure, hence the
    // string's own data() and the assert.
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    home_ = pattern;
    // files holds the documents and printto.inf, tmp becomes TMPDIR, and data holds the printers
    // directory.
    for (const char* sub : {"data", "config", "tmp", "files"}) fs::create_directories(home_ + "/" + sub);
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
    setenv("TMPDIR", (home_ + "/tmp").c_str(), 1);
    setenv("PELL_PRINTERS_DIR", Printers().c_str(), 1);
    unsetenv("PELL_PRINT_BACKEND");
    // pellprint and pelldocprint for the programs the drivers start.
    std::string path = std::string(PELL_PRINT_TOOLS_DIR) + ":" + PELL_DISPATCH_TOOLS_DIR + ":/usr/bin:/bin";
    setenv("PATH", path.c_str(), 1);

    // The queue, PELL_PRINTERS_DIR and the backend share one printers directory, so jobs that
    // started programs submit with pellprint show up in PendingJobs here.
    queue_ = std::make_unique<print::BuiltinQueue>(Printers());
    for (const char* name : {"FRITZfax", "Office"}) {
      print::PrinterInfo info;
      info.name = name;
      ASSERT_TRUE(queue_->AddPrinter(info).ok);
    }
    // Office as default lets each test see whether a driver puts the default back after switching
    // to the fax printer.
    ASSERT_TRUE(queue_->SetDefaultPrinter("Office").ok);
    backend_ = print::MakeBuiltinBackend(Printers());

    // The context is all the drivers get: the backend, an activity sink, the table path, the
    // extension list and hooks this fixture answers or records.
    context_.printSystem = backend_.get();
    // Appends under mutex_, as Activities() reads under it, so a report and a read never overlap.
    context_.messages.activity = [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      activities_.push_back(line);
    };
    // The table file is not written here; tests write it, remove it or leave it absent as each
    // case needs.
    context_.commandTablePath = File("printto.inf");
    context_.extensions = [] { return DefaultExtensions(); };
    context_.quickViewPlusEnabled = [this] { return quickViewEnabled_; };
    // Records "printer|path|cover" for each request instead of rendering; one test sets the hook
    // to null to get a real PDF job.
    context_.printRichText = [this](const std::string& printer, const std::string& path, const std::string& cover) {
      rendered_.push_back(printer + "|" + path + "|" + cover);
    };
    // Instruction limit for table scripts; the endless loop in the scripts test stops with this
    // number in its message.
    context_.scriptLimits.maxInstructions = 100000;
  }
  // Saved values are put back and absent ones unset; remove_all takes an error_code so a failed
  // removal does not throw from TearDown.
  void TearDown() override {
    for (const auto& [name, value] : savedEnvironment_) {
      if (value) setenv(name, value->c_str(), 1); else unsetenv(name);
    }
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  // Also lists variables that single tests set (PELL_LIBREOFFICE, FAIL_CONVERSION, RECORD_TO), so
  // none of them carries into the next test.
  static constexpr const char* kIsolatedVariables[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "TMPDIR",
                                                       "PATH", "PELL_PRINTERS_DIR", "PELL_PRINT_BACKEND",
                                                       "PELL_LIBREOFFICE", "FAIL_CONVERSION", "RECORD_TO"};
  // Pairs each name, pointing into kIsolatedVariables, with its value at SetUp, or nullopt when it
  // was unset.
  std::vector<std::pair<const char*, std::optional<std::string>>> savedEnvironment_;

  std::string Printers() const { return home_ + "/data/pellgate/printers"; }
  std::string File(const std::string& name) const { return home_ + "/files/" + name; }
  std::string MakeDocument(const std::string& name, const std::string& content = "document body\n") {
    WriteFile(File(name), content);
    return File(name);
  }
  std::vector<std::string> Titles(const std::string& printer) const {
    std::vector<std::string> titles;
    for (const print::JobTicket& t : queue_->PendingJobs(printer)) titles.push_back(t.documentName);
    return titles;
  }
  std::vector<std::string> Activities() {
    std::lock_guard<std::mutex> lock(mutex_);
    return activities_;
  }
  bool HasActivity(const std::string& line) {
    auto lines = Activities();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // Programs started without waiting finish on their own time.
  template <typename Condition>
  bool WaitFor(Condition done) {
    // Polls with yield until done() holds or 20 seconds pass, then asks once more so a success
    // right at the deadline still counts.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::yield();
    }
    return done();
  }

  std::string home_;
  std::unique_ptr<print::BuiltinQueue> queue_;
  std::unique_ptr<print::PrintBackend> backend_;
  PrintDriverContext context_;
  bool quickViewEnabled_ = true;
  std::mutex mutex_;
  std::vector<std::string> activities_;
  std::vector<std::string> rendered_;
};

// The list holds three drivers in this order, and DriverFor gives the first that accepts a path.
// The text driver takes .txt and .RTF in any case, while a bare name "txt" or "a.txt.doc" goes by
// its last extension to shell.
TEST_F(PrintDriversTest, DriversAreAskedInOrder) {
  PrintDriverList list(context_);
  std::vector<std::string> names;
  for (const auto& driver : list.Drivers()) names.push_back(driver->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"text", "quickview", "shell"}));
  // Without a registry answer the quickview driver reports itself unavailable and is passed over.
  EXPECT_FALSE(list.Find("quickview")->IsAvailable());

  struct Case {
    const char* path;
    const char* driver;
  };
  const Case cases[] = {
      {"/tmp/body.txt", "text"}, {"/tmp/LETTER.RTF", "text"}, {"/tmp/scan.pdf", "shell"},
      {"/tmp/report.doc", "shell"}, {"/tmp/txt", "shell"}, {"/tmp/a.txt.doc", "shell"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(list.DriverFor(c.path)->Name(), c.driver);
  }
}

// Once the registry gives the server path, quickview takes a .doc but not a PDF in either case.
// Text files stay with the text driver ahead of it, and with the enabled hook false the .doc goes
// to shell.
TEST_F(PrintDriversTest, QuickViewTakesAllButPdfWhenRegisteredAndEnabled) {
  context_.registry = [](const std::string& root, const std::string& key) {
    if (root == "HKEY_LOCAL_MACHINE" && key == kQuickViewPlusServerKey) return RegistryDefaultValue{true, "/opt/qvp/qvp.so"};
    return RegistryDefaultValue{};
  };
  PrintDriverList list(context_);
  auto* quickView = static_cast<QuickViewPrintDriver*>(list.Find("quickview"));
  EXPECT_TRUE(quickView->IsAvailable());
  EXPECT_EQ(quickView->ProgramPath(), "/opt/qvp/qvp32.EXE");
  struct Case {
    const char* path;
    bool enabled;
    const char* driver;
  };
  const Case cases[] = {
      {"/tmp/report.doc", true, "quickview"}, {"/tmp/scan.pdf", true, "shell"}, {"/tmp/scan.PDF", true, "shell"},
      {"/tmp/body.txt", true, "text"},       {"/tmp/report.doc", false, "shell"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.enabled ? " enabled" : " disabled"));
    quickViewEnabled_ = c.enabled;
    EXPECT_EQ(list.DriverFor(c.path)->Name(), c.driver);
  }
}

// The file name loses its last extension, if any, and gets "32.EXE" in the same directory; dots in
// a directory name such as "q.v.p" are not taken as an extension.
TEST(QuickViewProgram, FromServerPath) {
  EXPECT_EQ(QuickViewProgramFromServer("/opt/qvp/qvp.so"), "/opt/qvp/qvp32.EXE");
  EXPECT_EQ(QuickViewProgramFromServer("/opt/q.v.p/viewer"), "/opt/q.v.p/viewer32.EXE");
  EXPECT_EQ(QuickViewProgramFromServer("qvp.dll"), "qvp32.EXE");
}

// The viewer submits to whatever pellprint reports as default, so one job on the fax printer and
// none on Office show the driver switched the default for the run; the last check shows it put
// Office back.
TEST_F(PrintDriversTest, QuickViewRunsTheViewerOnTheFaxPrinterAndRestoresTheDefault) {
  // The stand-in viewer prints its file to whatever is the default printer.
  WriteFile(home_ + "/qvp32.EXE",
            "#!/bin/sh\n[ \"$1\" = -sprn ] || exit 9\nexec pellprint submit \"$(pellprint default)\" \"$2\"\n", true);
  std::string server = home_ + "/qvp.so";
  context_.registry = [server](const std::string& root, const std::string& key) {
    if (root == "HKEY_LOCAL_MACHINE" && key == kQuickViewPlusServerKey) return RegistryDefaultValue{true, server};
    return RegistryDefaultValue{};
  };
  PrintDriverList list(context_);
  std::string doc = MakeDocument("report.doc");
  ASSERT_EQ(list.DriverFor(doc)->Name(), "quickview");
  EXPECT_EQ(list.DriverFor(doc)->Print("FRITZfax", doc, ""), 0);
  EXPECT_EQ(Titles("FRITZfax"), (std::vector<std::string>{"report.doc"}));
  EXPECT_TRUE(Titles("Office").empty());
  EXPECT_EQ(backend_->DefaultPrinter(), "Office");
}

// Uses the real registry reader. Before any key is written, quickview is unavailable; once the
// keys exist, the doubled-backslash reference resolves and the server path gives the viewer
// program.
TEST_F(PrintDriversTest, RegistryOfTheStandInResolvesReferencesAndFindsTheViewer) {
  context_.registry = SystemRegistryReader();
  EXPECT_FALSE(PrintDriverList(context_).Find("quickview")->IsAvailable());

  reg::RegistryKey key;
  ASSERT_EQ(reg::RegistryKey::Create(reg::Hive::kClassesRoot, "Pdf.Class\\shell\\printto\\command", key), reg::Status::kOk);
  // The empty value name sets the key's default value, which is what the reader returns.
  ASSERT_EQ(key.SetString("", "viewer -p %printer% \"%file%\""), reg::Status::kOk);
  ASSERT_EQ(reg::RegistryKey::Create(reg::Hive::kLocalMachine, kQuickViewPlusServerKey, key), reg::Status::kOk);
  ASSERT_EQ(key.SetString("", "/opt/viewer/qvp.so"), reg::Status::kOk);

  WriteFile(context_.commandTablePath,
            "pdf=[HKEY_CLASSES_ROOT\\\\Pdf.Class\\shell\\printto\\command]\n"
            "doc=[HKEY_CLASSES_ROOT\\No.Such.Class]\n");
  PrintDriverList list(context_);
  auto* shell = static_cast<ShellPrintDriver*>(list.Find("shell"));
  EXPECT_EQ(shell->BuildCommand("/tmp/a.pdf", "FRITZfax"), "viewer -p FRITZfax \"/tmp/a.pdf\"");
  // A class key that does not exist leaves the bracketed text itself as the command.
  EXPECT_EQ(shell->BuildCommand("/tmp/a.doc", "FRITZfax"), "[HKEY_CLASSES_ROOT\\No.Such.Class]");
  auto* quickView = static_cast<QuickViewPrintDriver*>(list.Find("quickview"));
  EXPECT_TRUE(quickView->IsAvailable());
  EXPECT_EQ(quickView->ProgramPath(), "/opt/viewer/qvp32.EXE");
}

// The text driver passes printer, path and cover to printRichText for text and RTF files in any
// case. For other files it returns 1 without rendering, and both calls log a "Printing file" line.
TEST_F(PrintDriversTest, TextDriverRendersTextAndRtfOnly) {
  PrintDriverList list(context_);
  PrintDriver* text = list.Find("text");
  EXPECT_EQ(text->Print("FRITZfax", "/tmp/body.TXT", "/covers/Kunde.rtf"), 0);
  EXPECT_EQ(text->Print("FRITZfax", "/tmp/scan.pdf", ""), 1);
  EXPECT_EQ(rendered_, (std::vector<std::string>{"FRITZfax|/tmp/body.TXT|/covers/Kunde.rtf"}));
  EXPECT_EQ(Activities(), (std::vector<std::string>{"Printing file /tmp/body.TXT to FRITZfax",
                                                    "Printing file /tmp/scan.pdf to FRITZfax"}));
}

TEST_F(PrintDriversTest, TextDriverRendersIntoAPdfJobOnTheFaxPrinter) {
  // With no rendering hook, the driver makes the PDF itself and submits it under the file name,
  // leaving the default printer alone.
  context_.printRichText = nullptr;
  PrintDriverList list(context_);
  std::string body = MakeDocument("body.txt", "Sehr geehrte Damen und Herren,\nbitte faxen.\n");
  ASSERT_EQ(list.DriverFor(body)->Name(), "text");
  EXPECT_EQ(list.DriverFor(body)->Print("FRITZfax", body, ""), 0);
  std::vector<print::JobTicket> jobs = queue_->PendingJobs("FRITZfax");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].documentName, "body.txt");
  EXPECT_EQ(jobs[0].format, "application/pdf");
  // Each job's data lies in printers/<printer>/jobs/<stem>.document, the stem coming from the job
  // id; the first five bytes mark a PDF.
  EXPECT_EQ(ReadFile(Printers() + "/FRITZfax/jobs/" + print::JobFileStem(jobs[0].jobId) + ".document").substr(0, 5),
            "%PDF-");
  EXPECT_EQ(backend_->DefaultPrinter(), "Office");
}

TEST_F(PrintDriversTest, ShellVerbPrintsUnderTheFileNameAndRestoresTheDefault) {
  struct Case {
    const char* name;
    const char* table;  // nullptr: no printto.inf at all
  };
  // Three table states that all end in a job titled by the file name, with Office still the
  // default afterwards.
  const Case cases[] = {{"no table", nullptr}, {"no entry", "doc=x y z\n"}, {"quoted", "pdf=Quoted\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case removes the table first and builds a new driver, so the table is loaded from this
    // case's file alone.
    fs::remove(context_.commandTablePath);
    if (c.table) WriteFile(context_.commandTablePath, c.table);
    activities_.clear();
    ShellPrintDriver shell(context_);
    std::string pdf = MakeDocument(std::string("scan ") + c.name + ".pdf", "%PDF-1.4\n");
    EXPECT_EQ(shell.Print("FRITZfax", pdf, ""), 0);
    // Jobs accumulate over the cases, so only the newest is checked here and the total of three
    // after the loop.
    EXPECT_EQ(Titles("FRITZfax").back(), FileNamePart(pdf));
    EXPECT_EQ(backend_->DefaultPrinter(), "Office");
    std::vector<std::string> expected;
    if (!c.table) expected.push_back("Can not load " + context_.commandTablePath);
    expected.push_back("Shell Printing " + pdf + " to FRITZfax via shell");
    EXPECT_EQ(Activities(), expected);
  }
  EXPECT_EQ(Titles("FRITZfax").size(), 3u);
}

// Two prints through one driver yield a single "Can not load" line: the missing table is reported
// once per driver object.
TEST_F(PrintDriversTest, MissingTableIsReportedOnce) {
  ShellPrintDriver shell(context_);
  std::string pdf = MakeDocument("a.pdf");
  shell.Print("FRITZfax", pdf, "");
  shell.Print("FRITZfax", pdf, "");
  auto lines = Activities();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Can not load " + context_.commandTablePath), 1);
}

// A command is split into parts, and only 3 to 6 parts start the program, which is not waited for.
// Otherwise Print returns 1 after a line giving the count.
TEST_F(PrintDriversTest, CommandsStartProgramsWithTheirArguments) {
  // The stand-in program writes its argument vector, one per line.
  std::string recorder = home_ + "/record args.sh";
  WriteFile(recorder, "#!/bin/sh\nfor a in \"$0\" \"$@\"; do echo \"$a\"; done > \"$RECORD_TO.tmp\"\nmv \"$RECORD_TO.tmp\" \"$RECORD_TO\"\n",
            true);
  struct Case {
    const char* name;
    std::string command;
    std::vector<std::string> argv;  // empty: nothing is started
    std::string activity;           // the line after "Calling app ..."
  };
  // The program path is quoted because it holds a blank, so it stays one part.
  const std::string q = "\"" + recorder + "\"";
  const Case cases[] = {
      {"two parts start nothing", q + " \"%file%\"", {}, "Print command has 2 parts (3 to 6 needed): nothing started for "},
      {"three parts", q + " (%printer%) \"%file%\"", {q, "(FRITZfax)", "@file"}, ""},
      {"six parts", q + " -a -b -c -d \"%file%\"", {q, "-a", "-b", "-c", "-d", "@file"}, ""},
      {"seven parts start nothing", q + " -a -b -c -d -e \"%file%\"", {},
       "Print command has 7 parts (3 to 6 needed): nothing started for "},
      // The file name's blank splits it; its last piece ends the text and is dropped.
      {"unquoted last part is not counted", q + " -p %printer% %file%", {q, "-p", "FRITZfax", "@file-before-blank"}, ""},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(context_.commandTablePath, "doc=" + c.command + "\n");
    // A new output name per case keeps a file from an earlier case from satisfying the wait.
    std::string output = home_ + "/args" + std::to_string(++run);
    setenv("RECORD_TO", output.c_str(), 1);
    activities_.clear();
    ShellPrintDriver shell(context_);
    std::string doc = MakeDocument("my report.doc");
    // Built before Print so the "Calling app" line can be compared with the exact command.
    std::string command = shell.BuildCommand(doc, "FRITZfax");
    EXPECT_EQ(shell.Print("FRITZfax", doc, ""), c.argv.empty() ? 1 : 0);
    EXPECT_EQ(backend_->DefaultPrinter(), "Office");
    auto lines = Activities();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Calling app " + command);
    if (c.argv.empty()) {
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(lines[1], c.activity + doc);
      EXPECT_FALSE(fs::exists(output));
      continue;
    }
    // The script writes a temporary file and renames it, so the output exists only once the whole
    // argument list is in it.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(output); }));
    std::string expected;
    for (const std::string& arg : c.argv) {
      // A quoted %file% arrives as one argument, keeping the blank in the file name.
      if (arg == "@file") expected += doc + "\n";
      else if (arg == "@file-before-blank") expected += doc.substr(0, doc.find(' ')) + "\n";
      else expected += arg + "\n";
    }
    // $0 of a script is the path it was started by, so argument 0 shows only
    // that the program ran; the others arrive as the table wrote them.
    std::string recorded = ReadFile(output);
    EXPECT_EQ(recorded.substr(recorded.find('\n')), expected.substr(expected.find('\n')));
  }
}

// A job submitted while the SyncBatch is open is staged and not yet in PendingJobs, yet the
// program the driver starts must already list it. After Commit the staged letter comes before the
// program's own report.
TEST_F(PrintDriversTest, AProgramThatSubmitsItselfComesAfterTheJobsOfTheBatch) {
  // The program lists the waiting jobs when it starts, then submits its own.
  std::string program = home_ + "/submit.sh";
  WriteFile(program, "#!/bin/sh\npellprint jobs FRITZfax > \"$RECORD_TO\"\nexec pellprint submit FRITZfax \"$2\"\n", true);
  WriteFile(context_.commandTablePath, "doc=\"" + program + "\" (%printer%) \"%file%\"\n");
  const std::string seen = home_ + "/jobs seen";
  setenv("RECORD_TO", seen.c_str(), 1);
  // While batch exists, the backend submission below is staged rather than queued, as the next
  // assert shows.
  sys::SyncBatch batch(home_ + "/batch.redo");
  ASSERT_TRUE(backend_->SubmitData("FRITZfax", "%PDF-1.4 staged", "letter.txt", "letter.txt", "application/pdf").ok);
  ASSERT_TRUE(queue_->PendingJobs("FRITZfax").empty()) << "a staged job waits for the commit";
  ShellPrintDriver shell(context_);
  ASSERT_EQ(0, shell.Print("FRITZfax", MakeDocument("report.doc"), ""));
  EXPECT_NE(std::string::npos, ReadFile(seen).find("letter.txt")) << ReadFile(seen);
  // The test expects false from Commit and no stored error before counting the jobs.
  ASSERT_FALSE(batch.Commit());
  EXPECT_FALSE(batch.TakeFirstError());
  EXPECT_EQ((std::vector<std::string>{"letter.txt", "report.doc"}), Titles("FRITZfax"));
}

// The real printto.inf sends office documents to pelldocprint, which runs the converter named in
// PELL_LIBREOFFICE. The PDF is submitted under a title from the extension list, and failures show
// in the result and an activity line.
TEST_F(PrintDriversTest, OfficeDocumentsAreConvertedAndPrintedUnderTheApplicationsTitle) {
  // A stand-in for LibreOffice: writes "<outdir>/<stem>.pdf" from its last argument.
  std::string converter = home_ + "/soffice";
  WriteFile(converter,
            "#!/bin/sh\n[ -n \"$FAIL_CONVERSION\" ] && exit 1\nout=\nwhile [ $# -gt 1 ]; do [ \"$1\" = --outdir ] && "
            "out=\"$2\"; shift; done\nb=$(basename \"$1\")\n{ printf '%%PDF-1.4\\n'; cat \"$1\"; } > \"$out/${b%.*}.pdf\"\n",
            true);
  setenv("PELL_LIBREOFFICE", converter.c_str(), 1);
  unsetenv("FAIL_CONVERSION");
  // Copies the table from the source tree, so the .doc and .xls entries are the ones the gateway
  // itself uses.
  fs::copy_file(std::string(PELL_SOURCE_DIR) + "/resources/printto.inf", context_.commandTablePath);
  PrintDriverList list(context_);

  std::string doc = MakeDocument("report 2024.doc", "Word content");
  ASSERT_EQ(list.DriverFor(doc)->Name(), "shell");
  EXPECT_EQ(list.DriverFor(doc)->Print("FRITZfax", doc, ""), 0);
  ASSERT_TRUE(WaitFor([&] { return !queue_->PendingJobs("FRITZfax").empty(); }));
  std::vector<print::JobTicket> jobs = queue_->PendingJobs("FRITZfax");
  ASSERT_EQ(jobs.size(), 1u);
  // The title comes from the default extension list's entry for .doc, not from the bare file name.
  EXPECT_EQ(jobs[0].documentName, "Microsoft Word - report 2024.doc");
  EXPECT_EQ(jobs[0].format, "application/pdf");
  EXPECT_EQ(ReadFile(Printers() + "/FRITZfax/jobs/" + print::JobFileStem(jobs[0].jobId) + ".document"),
            "%PDF-1.4\nWord content");

  // The job carries the name the number was handed over under, from the
  // gateway's own list (pelldocprint's fallback, the registry or the
  // defaults, would say "Microsoft Word - brief.docx").
  context_.extensions = [] { return std::vector<std::string>{".docx:Word %s"}; };
  // With the list reduced to ".docx:Word %s", %s takes the file name, so brief.docx is titled
  // "Word brief.docx".
  std::string letter = MakeDocument("brief.docx", "Brief");
  EXPECT_EQ(list.DriverFor(letter)->Print("FRITZfax", letter, ""), kPrinted);
  jobs = queue_->PendingJobs("FRITZfax");
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[1].documentName, "Word brief.docx");
  context_.extensions = [] { return DefaultExtensions(); };

  // The driver waits for the converter, so its result says what happened.
  struct Failure {
    const char* name;
    const char* converter;  // PELL_LIBREOFFICE
    bool failConversion;
    const char* printer;
    int exitCode;
    int result;
    bool forAdministrator;
  };
  // pelldocprint's exit code 1 (failed conversion) and 3 (missing converter) give kNotPrinted, the
  // latter marked for the administrator; 4 (unknown printer) gives kPrintLater. No row adds a job.
  const Failure failures[] = {
      {"conversion fails", converter.c_str(), true, "FRITZfax", 1, kNotPrinted, false},
      {"LibreOffice missing", "/nonexistent/soffice", false, "FRITZfax", 3, kNotPrinted, true},
      {"printer gone", converter.c_str(), false, "No Such Fax", 4, kPrintLater, false},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    setenv("PELL_LIBREOFFICE", f.converter, 1);
    if (f.failConversion) setenv("FAIL_CONVERSION", "1", 1); else unsetenv("FAIL_CONVERSION");
    std::string sheet = MakeDocument(std::string(f.name) + ".xls");
    PrintDriver* driver = list.DriverFor(sheet);
    EXPECT_EQ(driver->Print(f.printer, sheet, ""), f.result);
    EXPECT_FALSE(driver->LastFailure().empty());
    EXPECT_EQ(driver->LastFailureIsAdministrators(), f.forAdministrator);
    EXPECT_TRUE(HasActivity("Printing " + sheet + " failed: pelldocprint ended with exit code " +
                            std::to_string(f.exitCode)));
    EXPECT_EQ(queue_->PendingJobs("FRITZfax").size(), 2u);
  }
  unsetenv("PELL_LIBREOFFICE");
  unsetenv("FAIL_CONVERSION");
}

// Script entries, in block form or the one-line "script:" form, run for the file and printer. An
// error or the instruction limit makes Print return 1, and every case leaves the fax printer as
// default.
TEST_F(PrintDriversTest, ScriptsPrintAndLeaveTheFaxPrinterAsDefault) {
  WriteFile(context_.commandTablePath,
            "csv=script\n"
            "{\n"
            "  assert(velkor.FaxNumber == '123456')\n"
            "  assert(velkor.FileName:match('data%.csv$'))\n"
            "  assert(PrintFile(velkor.FileName, velkor.PrinterName))\n"
            "}\n"
            "log=script\n"
            "{\n"
            "  while true do end\n"
            "}\n"
            "dat=script: PrintFile('/nonexistent', velkor.PrinterName) nope()\n");
  PrintDriverList list(context_);
  struct Case {
    const char* file;
    int result;
    std::vector<std::string> titles;
    std::string errorStart;  // the activity after " via script"; empty for none
  };
  const Case cases[] = {
      {"data.csv", 0, {"data.csv"}, ""},
      {"app.log", 1, {"data.csv"}, "Lua runtime error\nscript stopped: it ran longer than its limit of 100000 instructions"},
      {"x.dat", 1, {"data.csv"}, "Lua runtime error\nattempt to call a nil value (global 'nope')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Office is made default again before each case, so the final check shows that the script path
    // itself leaves the fax printer as default.
    ASSERT_TRUE(queue_->SetDefaultPrinter("Office").ok);
    activities_.clear();
    std::string path = MakeDocument(c.file);
    ASSERT_EQ(list.DriverFor(path)->Name(), "shell");
    EXPECT_EQ(list.DriverFor(path)->Print("FRITZfax", path, ""), c.result);
    EXPECT_EQ(Titles("FRITZfax"), c.titles);
    EXPECT_EQ(backend_->DefaultPrinter(), "FRITZfax");
    auto lines = Activities();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Script Printing " + path + " to FRITZfax");
    EXPECT_EQ(lines[1], " via script");
    if (c.errorStart.empty()) {
      EXPECT_EQ(lines.size(), 2u);
    } else {
      ASSERT_EQ(lines.size(), 3u);
      // Only the start of the error message is fixed; the rest may carry more detail.
      EXPECT_EQ(lines[2].rfind(c.errorStart, 0), 0u) << lines[2];
    }
  }
}

}  // namespace
}  // namespace dispatch
