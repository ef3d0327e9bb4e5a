// Loading "printto.inf" and building commands from it.
#include "gateway/dispatch/PrintCommandTable.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace dispatch {
namespace {

// A registry holding a few class commands; keys with a leading backslash do
// not open, as with the registry stand-in.
struct FakeRegistry {
  // Maps a full key path (root, backslash, key path) to its default value; std::nullopt marks a
  // key that opens but has no default value.
  std::map<std::string, std::optional<std::string>> keys;
  // Every "root|keyPath" the reader was asked for, in call order, so tests can check retries.
  std::vector<std::string> opened;
  RegistryDefaultValueReader Reader() {
    return [this](const std::string& root, const std::string& keyPath) {
      opened.push_back(root + "|" + keyPath);
      auto it = keys.find(root + "\\" + keyPath);
      // A key path that starts with a backslash never opens, even when the joined path matches an
      // entry; an absent key also gives an empty result.
      if (keyPath.rfind('\\', 0) == 0 || it == keys.end()) return RegistryDefaultValue{};
      return RegistryDefaultValue{true, it->second};
    };
  }
};

// The key is the text before the first '=', kept with its case and blanks. Values are trimmed and
// the first definition of a key wins. Lines without '=' are skipped. A value of "script" in any
// case takes the braced block after it, each line trimmed, ended with CRLF and prefixed by
// "script: ".
TEST(PrintCommandTable, LoadsEntriesReferencesAndScripts) {
  FakeRegistry registry;
  registry.keys["HKEY_CLASSES_ROOT\\Word.Document\\shell\\printto\\command"] = "winword /mFilePrint %file%";
  registry.keys["HKEY_LOCAL_MACHINE\\Software\\NoDefault"] = std::nullopt;
  // Bracketed references are read from the registry even in mid-text. A failed read is retried
  // once without the first character of the key path. The text stays as written when both reads
  // fail, when the key has no default value (no retry then), or when the root is not recognised:
  // HKEY_WHATEVER is never asked.
  const std::string inf =
      "; comment lines have no equals sign\r\n"
      "pdf=  gs -q -sDEVICE=pdfwrite %file%  \r\n"
      "doc=[HKEY_CLASSES_ROOT\\\\Word.Document\\shell\\printto\\command] \r\n"
      "dot=pre [HKEY_CURRENT_USER\\Missing] post\r\n"
      "xls=[HKEY_WHATEVER\\Word.Document\\shell\\printto\\command]\r\n"
      "xlt=[HKEY_LOCAL_MACHINE\\Software\\NoDefault]\r\n"
      "pdf=second definition loses\r\n"
      "PDF=keys are kept as written\r\n"
      "txt = key with a blank\r\n"
      "vbs=Script\r\n"
      "  ignored before the block\r\n"
      "{\r\n"
      "   velkor.FaxNumber = '1'   \r\n"
      "\tPrintFile(velkor.FileName, velkor.PrinterName)\r\n"
      "}\r\n"
      "html=quoted\r\n"
      "last=no line break at the end";
  PrintCommandTable table;
  table.LoadText(inf, registry.Reader());
  const std::map<std::string, std::string> expected = {
      {"pdf", "gs -q -sDEVICE=pdfwrite %file%"},
      {"doc", "winword /mFilePrint %file%"},
      {"dot", "pre [HKEY_CURRENT_USER\\Missing] post"},
      {"xls", "[HKEY_WHATEVER\\Word.Document\\shell\\printto\\command]"},
      {"xlt", "[HKEY_LOCAL_MACHINE\\Software\\NoDefault]"},
      {"PDF", "keys are kept as written"},
      {"txt ", "key with a blank"},
      {"vbs", "script: velkor.FaxNumber = '1'\r\nPrintFile(velkor.FileName, velkor.PrinterName)\r\n"},
      {"html", "quoted"},
      {"last", "no line break at the end"},
  };
  EXPECT_EQ(table.Entries(), expected);
  // The doubled backslash failed once and was retried without its first character.
  EXPECT_EQ(registry.opened, (std::vector<std::string>{
                                 "HKEY_CLASSES_ROOT|\\Word.Document\\shell\\printto\\command",
                                 "HKEY_CLASSES_ROOT|Word.Document\\shell\\printto\\command",
                                 "HKEY_CURRENT_USER|Missing", "HKEY_CURRENT_USER|issing",
                                 "HKEY_LOCAL_MACHINE|Software\\NoDefault"}));
}

// A block without a closing brace takes all remaining lines, and "y=2" inside it is script, not an
// entry; an empty reader suffices without references.
TEST(PrintCommandTable, ScriptBlockWithoutEndTakesTheRest) {
  PrintCommandTable table;
  table.LoadText("a=script\n{\nx = 1\ny=2", {});
  EXPECT_EQ(table.Lookup("a"), "script: x = 1\r\ny=2\r\n");
}

// Lookup uses the path's extension in lower case, so ".PDF" finds "pdf" and the key "PNG" is never
// reached; no extension or entry gives "". %file% is replaced first, only at its first occurrence,
// then the first remaining %printer%, as the tif row shows.
TEST(PrintCommandTable, BuildCommand) {
  PrintCommandTable table;
  table.LoadText(
      "pdf=lp -d %printer% %file% \n"
      "doc=conv \"%file%\" \"%file%\" (%printer%) \n"
      "PNG=never found\n"
      "tif=%printer%file% %printer%\n"
      "gif=%file%printer%\n"
      "none=just a program \n",
      {});
  struct Case {
    const char* path;
    const char* printer;
    const char* command;
  };
  const Case cases[] = {
      // Values are trimmed, so a trailing blank written in the file is gone.
      {"/tmp/scan.pdf", "FRITZfax", "lp -d FRITZfax /tmp/scan.pdf"},
      {"/tmp/SCAN.PDF", "FRITZfax", "lp -d FRITZfax /tmp/SCAN.PDF"},
      {"/tmp/a.doc", "FRITZfax Color", "conv \"/tmp/a.doc\" \"%file%\" (FRITZfax Color)"},
      {"/tmp/%printer%.pdf", "FRITZfax", "lp -d FRITZfax /tmp/%printer%.pdf"},
      {"/tmp/image.png", "FRITZfax", ""},
      // Placeholders sharing a "%": the path stays whole, the next whole
      // "%printer%" is the printer's.
      {"/tmp/fax.tif", "FRITZfax", "%printer/tmp/fax.tif FRITZfax"},
      {"/tmp/fax.gif", "FRITZfax", "/tmp/fax.gifprinter%"},
      {"/tmp/x.none", "FRITZfax", "just a program"},
      {"/tmp/noext", "FRITZfax", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(table.BuildCommand(c.path, c.printer), c.command);
  }
}

// LoadFile returns false for an unreadable path and adds no entries.
TEST(PrintCommandTable, MissingFileLeavesTheTableEmpty) {
  PrintCommandTable table;
  EXPECT_FALSE(table.LoadFile("/nonexistent/printto.inf", {}));
  EXPECT_TRUE(table.Entries().empty());
}

}  // namespace
}  // namespace dispatch
