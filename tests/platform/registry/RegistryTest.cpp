// The registry API over real hive files: typed values, key paths, deletion,
// and what several processes see and keep when they share a hive.
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>

#include "platform/registry/HiveText.h"
#include "platform/registry/RegistryKey.h"
#include "platform/registry/RegistryTestSupport.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/SyncBatch.h"

namespace {

using reg::Hive;
using reg::RegistryKey;
using reg::Status;

// The key path is relative to the hive, without the HKCU root.
constexpr const char* kKeyPath = "Software\\Harlund\\Pellgate";

class Registry : public RegistryHome {
 protected:
  // Creates the key, or opens it when it exists, checking the status as a nonfatal expectation; on
  // failure the returned key is not open.
  RegistryKey CreateKey(const std::string& path = kKeyPath) {
    RegistryKey key;
    EXPECT_EQ(Status::kOk, RegistryKey::Create(Hive::kCurrentUser, path, key));
    return key;
  }
  // The value as a fresh parse of the file holds it, bypassing every cache.
  reg::Value ValueInFile(const std::string& name) {
    // An absent key or value yields a default-constructed Value, which then fails the caller's
    // comparison.
    std::string text;
    EXPECT_FALSE(sys::ReadWholeFile(HiveFilePath(), text));
    reg::HiveData hive;
    reg::ParseError error;
    EXPECT_TRUE(reg::ParseHiveText(text, hive, error)) << error.message;
    const reg::KeyData* key = hive.Find(kKeyPath);
    if (key == nullptr) return {};
    const reg::Value* value = reg::HiveData::FindValue(*key, name);
    return value ? *value : reg::Value{};
  }
};

TEST_F(Registry, EveryTypeRoundTripsThroughTheFile) {
  std::string everyByte;
  for (int i = 0; i < 256; ++i) everyByte += static_cast<char>(i);
  // The cases cover embedded and trailing NULs, high bytes, all 256 byte values, empty data, an
  // empty multi-string list, type 11 with no named constant, and the unnamed default value.
  const reg::Value cases[] = {
      {"Text", reg::kRegSz, std::string("M\xfcller \"q\"\\\n\r\t\0end\0", 20)},
      {"Empty", reg::kRegSz, std::string("\0", 1)},
      {"Zero", reg::kRegDword, reg::EncodeDword(0)},
      {"Max", reg::kRegDword, reg::EncodeDword(0xffffffffu)},
      {"Bytes", reg::kRegBinary, everyByte},
      {"NoBytes", reg::kRegBinary, ""},
      {"List", reg::kRegMultiSz, reg::JoinMultiString({".doc:Microsoft Word - %s", "\xe4\xf6\xfc", ".pdf:"})},
      {"EmptyList", reg::kRegMultiSz, reg::JoinMultiString({})},
      {"Expand", reg::kRegExpandSz, std::string("%TEMP%\\x\0", 9)},
      {"Qword", 11, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
      {"", reg::kRegSz, std::string("default\0", 8)},
  };
  RegistryKey key = CreateKey();
  // All values are set before any is read back, so later writes must not disturb earlier ones.
  for (const reg::Value& value : cases) ASSERT_EQ(Status::kOk, key.SetValue(value.name, value.type, value.data));
  for (const reg::Value& value : cases) {
    SCOPED_TRACE(value.name);
    reg::Value back;
    ASSERT_EQ(Status::kOk, key.QueryValue(value.name, back));
    // Each value is checked twice: through the same key object, and through a fresh parse of the
    // file, so it must be on disk and not only in memory.
    EXPECT_EQ(value, back);
    EXPECT_EQ(value, ValueInFile(value.name));
  }
}

TEST_F(Registry, TypedHelpersCheckTheStoredType) {
  RegistryKey key = CreateKey();
  // String data with an embedded NUL keeps all three bytes.
  ASSERT_EQ(Status::kOk, key.SetString("S", std::string("a\0b", 3)));
  ASSERT_EQ(Status::kOk, key.SetDword("D", 4711));
  ASSERT_EQ(Status::kOk, key.SetBinary("B", std::string("\0\1", 2)));
  ASSERT_EQ(Status::kOk, key.SetMultiString("M", {"one", "two"}));
  std::string text, bytes;
  uint32_t number = 0;
  std::vector<std::string> entries;
  // Queried as "s" though set as "S": value names match without regard to case.
  EXPECT_EQ(Status::kOk, key.QueryString("s", text));
  EXPECT_EQ(std::string("a\0b", 3), text);
  EXPECT_EQ(Status::kOk, key.QueryDword("D", number));
  EXPECT_EQ(4711u, number);
  EXPECT_EQ(Status::kOk, key.QueryBinary("B", bytes));
  EXPECT_EQ(std::string("\0\1", 2), bytes);
  EXPECT_EQ(Status::kOk, key.QueryMultiString("M", entries));
  EXPECT_EQ((std::vector<std::string>{"one", "two"}), entries);

  // Typed queries do not convert: each call here names a value of another type and gets
  // kWrongType.
  EXPECT_EQ(Status::kWrongType, key.QueryString("D", text));
  EXPECT_EQ(Status::kWrongType, key.QueryDword("S", number));
  EXPECT_EQ(Status::kWrongType, key.QueryBinary("M", bytes));
  EXPECT_EQ(Status::kWrongType, key.QueryMultiString("B", entries));
  // A missing name gives kNotFound rather than kWrongType.
  EXPECT_EQ(Status::kNotFound, key.QueryString("missing", text));
}

TEST_F(Registry, KeyPathsFollowTheOriginalRules) {
  struct Case {
    const char* path;
    Status expected;
  } cases[] = {
      {"\\Software\\Harlund\\Pellgate", Status::kBadPath},
      {"Software\\\\Harlund", Status::kBadPath},
      {"\\", Status::kBadPath},
      {"Software\\Harlund\\Trailing\\", Status::kOk},
      {"Software\\Harlund\\Trailing\\\\", Status::kBadPath},
      {"SOFTWARE\\harlund\\Other", Status::kOk},
  };
  // A leading backslash, an empty component or a lone backslash gives kBadPath; one trailing
  // backslash is accepted, two are not; a path differing only in case from an existing key reaches
  // that key.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    RegistryKey key;
    EXPECT_EQ(c.expected, RegistryKey::Create(Hive::kCurrentUser, c.path, key));
    // A refused Create leaves the key unopened; a successful one leaves it open.
    EXPECT_EQ(c.expected == Status::kOk, key.IsOpen());
    RegistryKey opened;
    // Open gives the same status, since every accepted path was just created.
    EXPECT_EQ(c.expected, RegistryKey::Open(Hive::kCurrentUser, c.path, opened));
  }
  // The caller's retry without the backslash then works.
  RegistryKey key;
  EXPECT_EQ(Status::kOk, RegistryKey::Create(Hive::kCurrentUser, "Software\\Harlund\\Pellgate", key));
  std::vector<std::string> subkeys;
  RegistryKey harlund;
  ASSERT_EQ(Status::kOk, RegistryKey::Open(Hive::kCurrentUser, "software\\HARLUND", harlund));
  ASSERT_EQ(Status::kOk, harlund.EnumSubkeys(subkeys));
  // Subkeys come back sorted rather than in creation order (Trailing, Other, Pellgate), and the
  // trailing backslash left no empty-named subkey.
  EXPECT_EQ((std::vector<std::string>{"Other", "Pellgate", "Trailing"}), subkeys);
  // Open never creates; an absent key gives kNotFound.
  EXPECT_EQ(Status::kNotFound, RegistryKey::Open(Hive::kCurrentUser, "Software\\Nothing", key));
}

TEST_F(Registry, DeletingValuesAndKeys) {
  RegistryKey key = CreateKey();
  RegistryKey child = CreateKey(std::string(kKeyPath) + "\\Child");
  ASSERT_EQ(Status::kOk, key.SetDword("A", 1));
  ASSERT_EQ(Status::kOk, key.SetDword("B", 2));
  // "a" removes the value named "A", so a second delete finds nothing.
  EXPECT_EQ(Status::kOk, key.DeleteValue("a"));
  EXPECT_EQ(Status::kNotFound, key.DeleteValue("A"));
  std::vector<reg::Value> values;
  ASSERT_EQ(Status::kOk, key.EnumValues(values));
  ASSERT_EQ(1u, values.size());
  EXPECT_EQ("B", values[0].name);

  // DeleteKey refuses a key that still has subkeys; DeleteTree below removes a whole subtree at
  // once.
  EXPECT_EQ(Status::kHasSubkeys, RegistryKey::DeleteKey(Hive::kCurrentUser, kKeyPath));
  EXPECT_EQ(Status::kOk, RegistryKey::DeleteKey(Hive::kCurrentUser, std::string(kKeyPath) + "\\Child"));
  // A handle to a deleted key reports kKeyDeleted instead of writing.
  EXPECT_EQ(Status::kKeyDeleted, child.SetDword("X", 1));
  ASSERT_EQ(Status::kOk, CreateKey(std::string(kKeyPath) + "\\Child\\Grandchild").SetDword("G", 1));
  EXPECT_EQ(Status::kOk, RegistryKey::DeleteTree(Hive::kCurrentUser, "Software\\Harlund"));
  uint32_t number;
  // key still points at Pellgate, which DeleteTree removed along with Harlund.
  EXPECT_EQ(Status::kKeyDeleted, key.QueryDword("B", number));
  RegistryKey software;
  // DeleteTree leaves the parent of the deleted path in place.
  EXPECT_EQ(Status::kOk, RegistryKey::Open(Hive::kCurrentUser, "Software", software));
  EXPECT_EQ(Status::kNotFound, RegistryKey::Open(Hive::kCurrentUser, "Software\\Harlund", software));
}

TEST_F(Registry, HivesAreSeparateFiles) {
  RegistryKey user, machine;
  ASSERT_EQ(Status::kOk, RegistryKey::Create(Hive::kCurrentUser, "Software\\X", user));
  ASSERT_EQ(Status::kOk, RegistryKey::Create(Hive::kLocalMachine, "Software\\X", machine));
  ASSERT_EQ(Status::kOk, user.SetString("Who", "user"));
  ASSERT_EQ(Status::kOk, machine.SetString("Who", "machine"));
  std::string who;
  // The user handle returns the user hive's value, though the machine hive holds the same key and
  // value name.
  ASSERT_EQ(Status::kOk, user.QueryString("Who", who));
  EXPECT_EQ("user", who);
  // The machine hive is its own file beside the user hive under $XDG_CONFIG_HOME/pellgate.
  EXPECT_TRUE(std::filesystem::exists(home_ + "/config/pellgate/hklm.reg"));
}

TEST_F(Registry, AnotherProcessSeesChangesAtOnce) {
  RegistryKey key = CreateKey();
  ASSERT_EQ(Status::kOk, key.SetString("Value", "1"));
  std::string seen;
  ASSERT_EQ(Status::kOk, key.QueryString("Value", seen));  // cached now
  // Same size, same key: only a re-read of the replaced file shows it.
  pid_t child = StartChild([] {
    RegistryKey other;
    return RegistryKey::Open(Hive::kCurrentUser, kKeyPath, other) == Status::kOk &&
           other.SetString("Value", "2") == Status::kOk;
  });
  ASSERT_EQ(0, WaitChild(child));
  // This read must notice that the child replaced the file, not answer from what the parent
  // cached.
  ASSERT_EQ(Status::kOk, key.QueryString("Value", seen));
  EXPECT_EQ("2", seen);
}

// The fax program reads the hand-over value when the job arrives, which in
// a print batch is before the batch commits: the value is in the file at once.
TEST_F(Registry, InASyncBatchAValueIsInTheFileAtOnce) {
  RegistryKey key = CreateKey();
  // A SyncBatch journaling to a file beside the hive is open while the value is set.
  sys::SyncBatch batch(HiveFilePath() + ".redo");
  ASSERT_EQ(Status::kOk, key.SetString("report.txt", "0401234"));
  // The string is stored with its NUL, and the file holds it both before and after Commit, whose
  // false result means success.
  EXPECT_EQ(std::string("0401234") + '\0', ValueInFile("report.txt").data);
  EXPECT_FALSE(batch.Commit());
  EXPECT_EQ(std::string("0401234") + '\0', ValueInFile("report.txt").data);
}

TEST_F(Registry, ConcurrentWritersInTwoProcessesLoseNothing) {
  constexpr int kValuesPerWriter = 60;
  // The key exists before the children start, so each child's Open succeeds.
  CreateKey();
  auto writer = [](const char* prefix) {
    return [prefix] {
      RegistryKey key;
      if (RegistryKey::Open(Hive::kCurrentUser, kKeyPath, key) != Status::kOk) return false;
      for (int i = 0; i < kValuesPerWriter; ++i) {
        if (key.SetDword(prefix + std::to_string(i), static_cast<uint32_t>(i)) != Status::kOk) return false;
      }
      return true;
    };
  };
  // Both children write at the same time, each adding 60 distinct values, A0 to A59 and B0 to B59,
  // to the one key.
  pid_t first = StartChild(writer("A"));
  pid_t second = StartChild(writer("B"));
  ASSERT_EQ(0, WaitChild(first));
  ASSERT_EQ(0, WaitChild(second));
  RegistryKey key = CreateKey();
  for (const char* prefix : {"A", "B"}) {
    for (int i = 0; i < kValuesPerWriter; ++i) {
      // 999 is not among the written numbers, so a query that leaves number untouched fails the
      // comparison.
      uint32_t number = 999;
      SCOPED_TRACE(prefix + std::to_string(i));
      // All 120 values must be present once both writers have finished.
      ASSERT_EQ(Status::kOk, key.QueryDword(prefix + std::to_string(i), number));
      EXPECT_EQ(static_cast<uint32_t>(i), number);
    }
  }
}

TEST_F(Registry, AKilledWriterNeverLeavesAHalfFile) {
  // Each round rewrites a value of over 200000 bytes before bumping Round.
  const std::string big(200000, 'x');
  CreateKey();
  pid_t child = StartChild([&] {
    RegistryKey key;
    if (RegistryKey::Open(Hive::kCurrentUser, kKeyPath, key) != Status::kOk) return false;
    // The loop never ends; the child stops only when killed below.
    for (uint32_t round = 0;; ++round) {
      key.SetString("Big", big + std::to_string(round));
      key.SetDword("Round", round);
    }
  });
  // Wait for a few rounds to be on disk, then kill the writer mid-stream.
  RegistryKey reader = CreateKey();
  // The parent polls Round until the writer has finished three rounds or 30 seconds pass.
  uint32_t round = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (round < 3 && std::chrono::steady_clock::now() < deadline) reader.QueryDword("Round", round);
  ::kill(child, SIGKILL);
  // The child's status, 128 plus SIGKILL, is not checked.
  WaitChild(child);
  ASSERT_GE(round, 3u) << "the writer made no progress";
  // Whatever round the file holds, Big must be one complete write: all 200000 x characters
  // followed by a round number.
  reg::Value stored = ValueInFile("Big");
  ASSERT_EQ(reg::kRegSz, stored.type);
  std::string text = reg::TextOfStringData(stored.data);
  EXPECT_EQ(big, text.substr(0, big.size()));
  EXPECT_GT(text.size(), big.size());
}

TEST_F(Registry, AFileThatDoesNotParseIsReportedAndNeverOverwritten) {
  std::filesystem::create_directories(home_ + "/config/pellgate");
  const std::string broken = "[Software\\\\Harlund\\\\Pellgate]\n\"CityCode\"=\"40\n";
  ASSERT_FALSE(sys::WriteFileAtomically(HiveFilePath(), broken));
  RegistryKey key;
  // While the hive file fails to parse, both Open and Create return kCorrupt, so no write goes
  // over it.
  EXPECT_EQ(Status::kCorrupt, RegistryKey::Open(Hive::kCurrentUser, kKeyPath, key));
  EXPECT_EQ(Status::kCorrupt, RegistryKey::Create(Hive::kCurrentUser, "Software\\New", key));
  // HiveProblem reports the parse error with its line.
  EXPECT_NE(std::string::npos, reg::HiveProblem(Hive::kCurrentUser).find("line 2")) << reg::HiveProblem(Hive::kCurrentUser);
  std::string text;
  ASSERT_FALSE(sys::ReadWholeFile(HiveFilePath(), text));
  // The broken file is still byte for byte as written.
  EXPECT_EQ(broken, text);

  // Mended by hand, it is used again.
  ASSERT_FALSE(sys::WriteFileAtomically(HiveFilePath(), "[Software\\\\Harlund\\\\Pellgate]\n\"CityCode\"=\"40\"\n"));
  // The mended file is parsed afresh on the next Open, in the same process.
  ASSERT_EQ(Status::kOk, RegistryKey::Open(Hive::kCurrentUser, kKeyPath, key));
  EXPECT_EQ(Status::kOk, key.QueryString("CityCode", text));
  EXPECT_EQ("40", text);
}

}  // namespace
