// The pellreg command line: what an administrator types comes back the same,
// through the hive file, and mistakes give the documented exit codes.
#include <array>
#include <cstdio>

#include "platform/registry/RegistryKey.h"
#include "platform/registry/RegistryTestSupport.h"

namespace {

struct Outcome {
  int exitCode;
  std::string output;
};

// Arguments are passed single-quoted to /bin/sh.
Outcome RunPellreg(const std::vector<std::string>& args) {
  std::string command = PELLREG_PROGRAM;
  for (const std::string& arg : args) {
    std::string quoted = "'";
    // Each single quote inside an argument becomes '\'' (close the quote, an escaped quote,
    // reopen), so an argument such as 'x' reaches pellreg unchanged; no other character needs
    // escaping inside single quotes.
    for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += " " + quoted + "'";
  }
  // Standard error is discarded, so output holds only what pellreg printed to standard output.
  command += " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  // -1 cannot collide with a real exit status, which WEXITSTATUS keeps in 0 to 255.
  if (pipe == nullptr) return {-1, ""};
  std::string output;
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  int status = ::pclose(pipe);
  // A pellreg that ends by a signal also reports -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

constexpr const char* kKey = "HKCU\\Software\\Harlund\\Pellgate";

// The fixture's temporary HOME and XDG variables are inherited by each pellreg that popen starts,
// so the command line and the library in this process use the same hive file.
class Pellreg : public RegistryHome {};

TEST_F(Pellreg, SetThenGetGivesTheSameValueBack) {
  struct Case {
    std::vector<std::string> set;
    std::string printed;
  } cases[] = {
      {{"CityCode", "sz", "40"}, "40\n"},
      {{"Sender", "sz", "M\xfcller \"Fax\" \\ 'x'"}, "M\xfcller \"Fax\" \\ 'x'\n"},
      {{"FaxSpoolTime", "dword", "10"}, "10\n"},
      {{"Big", "dword", "0xffffffff"}, "4294967295\n"},
      {{"Bytes", "binary", "00,ff,7f"}, "00ff7f\n"},
      {{"Extensions", "multi", ".doc:Microsoft Word - %s", ".pdf:"}, ".doc:Microsoft Word - %s\n.pdf:\n"},
      {{"@", "expand", "%HOME%"}, "%HOME%\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set[0]);
    std::vector<std::string> set = {"set", kKey};
    set.insert(set.end(), c.set.begin(), c.set.end());
    // Each set and get runs as its own process, so the value can only come back through the hive
    // file.
    ASSERT_EQ(0, RunPellreg(set).exitCode);
    Outcome got = RunPellreg({"get", kKey, c.set[0]});
    EXPECT_EQ(0, got.exitCode);
    // get prints a readable form: dword 0xffffffff as decimal 4294967295, binary "00,ff,7f" as
    // 00ff7f, and each multi entry on its own line.
    EXPECT_EQ(c.printed, got.output);
  }
  // What pellreg wrote, the library reads.
  reg::RegistryKey key;
  // Paths given to the library omit the HKCU prefix, which the Hive argument replaces.
  ASSERT_EQ(reg::Status::kOk, reg::RegistryKey::Open(reg::Hive::kCurrentUser, "Software\\Harlund\\Pellgate", key));
  uint32_t interval = 0;
  EXPECT_EQ(reg::Status::kOk, key.QueryDword("FaxSpoolTime", interval));
  EXPECT_EQ(10u, interval);
}

TEST_F(Pellreg, ListShowsSubkeysAndValueLines) {
  // The root may be spelled in full or in lower case, as the next set shows.
  ASSERT_EQ(0, RunPellreg({"set", "HKEY_CURRENT_USER\\Software\\Harlund\\Pellgate", "CityCode", "sz", "40"}).exitCode);
  ASSERT_EQ(0, RunPellreg({"set", "hkcu\\Software\\Harlund\\VeredEvarod", "Seconds", "dword", "30"}).exitCode);
  EXPECT_EQ("[Pellgate]\n[VeredEvarod]\n", RunPellreg({"list", "HKCU\\Software\\Harlund"}).output);
  // A listed value uses the hive file syntax, so 30 appears as dword:0000001e.
  EXPECT_EQ("\"Seconds\"=dword:0000001e\n", RunPellreg({"list", "HKCU\\Software\\Harlund\\VeredEvarod"}).output);
}

TEST_F(Pellreg, DeleteRemovesAValueOrAWholeKey) {
  ASSERT_EQ(0, RunPellreg({"set", kKey, "A", "sz", "1"}).exitCode);
  ASSERT_EQ(0, RunPellreg({"set", kKey, "B", "sz", "2"}).exitCode);
  EXPECT_EQ(0, RunPellreg({"delete", kKey, "A"}).exitCode);
  // Exit code 1 means the named value or key is not there.
  EXPECT_EQ(1, RunPellreg({"get", kKey, "A"}).exitCode);
  EXPECT_EQ("2\n", RunPellreg({"get", kKey, "B"}).output);
  // Deleting a parent key also removes its subkeys, so kKey is gone afterwards.
  EXPECT_EQ(0, RunPellreg({"delete", "HKCU\\Software\\Harlund"}).exitCode);
  EXPECT_EQ(1, RunPellreg({"list", kKey}).exitCode);
}

TEST_F(Pellreg, MistakesGiveTheirExitCodes) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  } cases[] = {
      {{"get", kKey, "Missing"}, 1},
      {{"get", "HKCU\\Software\\Nothing", "X"}, 1},
      {{"delete", kKey, "Missing"}, 1},
      {{}, 2},
      {{"frobnicate", kKey}, 2},
      {{"get", "HKXX\\Software", "X"}, 2},
      {{"get", "HKCU\\\\Software", "X"}, 2},
      {{"set", kKey, "N", "dword", "-1"}, 2},
      {{"set", kKey, "N", "dword", "4294967296"}, 2},
      {{"set", kKey, "N", "dword", "12abc"}, 2},
      {{"set", kKey, "N", "binary", "0g"}, 2},
      {{"set", kKey, "N", "binary", "abc"}, 2},
      {{"set", kKey, "N", "multi", "a", ""}, 2},
      {{"set", kKey, "N", "sz"}, 2},
  };
  // Exit code 1 marks something not found; 2 marks a usage or input error: no or unknown command,
  // a bad root or path, a dword outside 0 to 4294967295 or with trailing text, bad or odd-length
  // hex, an empty multi entry, or a missing value.
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    SCOPED_TRACE(shown);
    EXPECT_EQ(c.exitCode, RunPellreg(c.args).exitCode);
  }
  // Several refused cases above name N, so finding no N shows that none of them stored anything.
  EXPECT_EQ(1, RunPellreg({"get", kKey, "N"}).exitCode) << "a refused set must store nothing";
}

}  // namespace
