/*
 * Tests that ShellPrintTo hands a file on disk to a print backend as a queued job titled with the
 * file's name and format. They also check that it refuses a missing file, an unknown printer or a
 * directory without queuing anything, and that the backend choice follows the environment and a
 * config file. Each test builds a BuiltinQueue and a builtin backend over the same scratch
 * directory, so a job ShellPrintTo submits through the backend can be claimed back and inspected
 * through the queue.
 */
#include "platform/print/ShellPrintTo.h"

#include <gtest/gtest.h>

#include "platform/print/BuiltinQueue.h"
#include "platform/print/ScratchDirectory.h"
#include "platform/sys/AtomicFile.h"

namespace print {
namespace {

TEST(ShellPrintTo, QueuesTheFileTitledWithItsName) {
  ScratchDirectory dir;
  BuiltinQueue queue(dir / "printers");
  PrinterInfo info;
  info.name = "FRITZfax";
  ASSERT_TRUE(queue.AddPrinter(info).ok);
  auto backend = MakeBuiltinBackend(dir / "printers");

  struct Case {
    const char* file;
    std::string content;
    const char* format;
  } cases[] = {
      {"scan.pdf", "%PDF-1.4\n...", "application/pdf"},
      {"Angebot 2026.doc", "\xD0\xCF\x11\xE0 binary", "application/msword"},
      {"notes.txt", "Hallo", "text/plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // A false result from WriteFileAtomically means the write succeeded, as every call in these
    // tests asserts.
    ASSERT_FALSE(sys::WriteFileAtomically(dir / c.file, c.content));
    auto r = ShellPrintTo(*backend, dir / c.file, "FRITZfax");
    ASSERT_TRUE(r.ok) << r.error;
    auto job = queue.ClaimNextJob("FRITZfax");
    ASSERT_TRUE(job);
    // Title and original file name are both the bare file name, spaces included, as in "Angebot
    // 2026.doc".
    EXPECT_EQ(job->ticket.documentName, c.file);
    EXPECT_EQ(job->ticket.originalFileName, c.file);
    EXPECT_EQ(job->ticket.format, c.format);
    std::string body;
    // The spooled copy must hold the exact bytes written, including the non-text bytes of the .doc
    // case.
    ASSERT_FALSE(sys::ReadWholeFile(job->documentPath, body));
    EXPECT_EQ(body, c.content);
    queue.CompleteJob(*job);
  }
}

TEST(ShellPrintTo, MissingFileOrPrinterFailsClearly) {
  ScratchDirectory dir;
  BuiltinQueue queue(dir.path());
  PrinterInfo info;
  info.name = "FRITZfax";
  ASSERT_TRUE(queue.AddPrinter(info).ok);
  auto backend = MakeBuiltinBackend(dir.path());
  ASSERT_FALSE(sys::WriteFileAtomically(dir / "a.txt", "x"));

  auto noFile = ShellPrintTo(*backend, dir / "gone.txt", "FRITZfax");
  EXPECT_FALSE(noFile.ok);
  EXPECT_NE(noFile.error.find("gone.txt"), std::string::npos);
  auto noPrinter = ShellPrintTo(*backend, dir / "a.txt", "LaserJet");
  EXPECT_FALSE(noPrinter.ok);
  EXPECT_NE(noPrinter.error.find("LaserJet"), std::string::npos);
  // A directory path is refused like a missing file.
  auto directory = ShellPrintTo(*backend, dir.path(), "FRITZfax");
  EXPECT_FALSE(directory.ok);
  // None of the three refused calls may leave a job pending.
  EXPECT_TRUE(queue.PendingJobs("FRITZfax").empty());
}

TEST(PrintBackendChoice, SettingPicksTheBackend) {
  ScratchDirectory dir;
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  ::unsetenv("PELL_PRINT_BACKEND");
  // With a fresh XDG_CONFIG_HOME holding no print.conf and PELL_PRINT_BACKEND unset, the
  // configured name is builtin.
  EXPECT_EQ(ConfiguredBackendName(), "builtin");
  std::filesystem::create_directories(dir / "pellgate");
  // The file lives at $XDG_CONFIG_HOME/pellgate/print.conf, and its comment line does not stop the
  // backend line from being read.
  ASSERT_FALSE(sys::WriteFileAtomically(dir / "pellgate/print.conf", "# comment\nbackend = cups\n"));
  EXPECT_EQ(ConfiguredBackendName(), "cups");
  EXPECT_EQ(OpenPrintBackend()->Name(), "cups");
  ::setenv("PELL_PRINT_BACKEND", "lpd", 1);
  std::string note;
  // PELL_PRINT_BACKEND takes precedence over the file, but "lpd" does not open as such: the
  // backend that opens is builtin, and the note names lpd.
  EXPECT_EQ(OpenPrintBackend(&note)->Name(), "builtin");
  EXPECT_NE(note.find("lpd"), std::string::npos);
  ::unsetenv("PELL_PRINT_BACKEND");
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace print
