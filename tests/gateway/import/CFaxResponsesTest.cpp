// The fax queue file: its archive layout, look-up by file name, and what a
// damaged file does.
#include <gtest/gtest.h>

#include <filesystem>

#include "gateway/import/CFaxResponses.h"
#include "platform/sys/AtomicFile.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh temporary directory, removed in TearDown; the queue file in it does not
// exist until something saves.
class FaxQueueFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/faxqueueXXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(tmpl));
    dir_ = tmpl;
    path_ = dir_ + "/faxqueue.dat";
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Bytes() const {
    std::string bytes;
    sys::ReadWholeFile(path_, bytes);
    return bytes;
  }
  std::string dir_, path_;
};

// Loading a missing file succeeds as an empty queue, and saving it writes only a four-byte count
// of zero.
TEST_F(FaxQueueFile, EmptyQueueIsFourZeroBytes) {
  CFaxResponses queue;
  std::string error;
  ASSERT_TRUE(queue.Load(path_, error));
  ASSERT_TRUE(queue.Save());
  EXPECT_EQ(std::string(4, '\0'), Bytes());
}

// Lengths up to 254 take one byte; from 255 a 0xFF byte is followed by a little-endian 16-bit
// length, so 300 (0x012C) gives FF 2C 01; 65534 needs a second escape and a 32-bit length.
TEST_F(FaxQueueFile, CountedStringLengthForms) {
  struct Case { std::size_t length; std::string header; } cases[] = {
      {0, std::string("\x00", 1)},
      {254, std::string("\xFE", 1)},
      {255, std::string("\xFF\xFF\x00", 3)},
      {300, std::string("\xFF\x2C\x01", 3)},
      {65533, std::string("\xFF\xFD\xFF", 3)},
      {65534, std::string("\xFF\xFF\xFF\xFE\xFF\x00\x00", 7)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    std::string sender(c.length, 's');
    std::string bytes = CFaxResponses::Serialize({{"/p", sender}});
    // The file is a little-endian count of 1, then the path with its one-byte length 2, then the
    // sender with the header under test.
    std::string expected = std::string("\x01\0\0\0", 4) + "\x02/p" + c.header + sender;
    EXPECT_EQ(expected, bytes);
    std::vector<CFaxResponse> back;
    std::string error;
    ASSERT_TRUE(CFaxResponses::Deserialize(bytes, back, error)) << error;
    EXPECT_EQ(sender, back.at(0).sender);
  }
}

// Add saves at once, so a second instance that only loads sees both entries in the order they were
// added.
TEST_F(FaxQueueFile, AddSavesAtOnceAndAnotherLoadSeesIt) {
  CFaxResponses queue;
  std::string error;
  ASSERT_TRUE(queue.Load(path_, error));
  ASSERT_TRUE(queue.Add("anna@example.com", "/tmp/spool/3f_1a.pdf"));
  ASSERT_TRUE(queue.Add("bert@example.com", "/tmp/spool/1_2.txt"));
  CFaxResponses other;
  ASSERT_TRUE(other.Load(path_, error));
  ASSERT_EQ(2, other.Count());
  EXPECT_EQ((CFaxResponse{"/tmp/spool/1_2.txt", "bert@example.com"}), other.GetAt(1));
}

// The file name must equal the last path component exactly, case included; neither a partial path
// nor an empty name matches.
TEST_F(FaxQueueFile, FindByFileNameComparesTheLastComponentExactly) {
  CFaxResponses queue;
  std::string error;
  queue.Load(path_, error);
  queue.Add("a@x", "/var/spool/3f_1a.pdf");
  queue.Add("b@x", "no_directory.pdf");
  struct Case { const char* name; int index; } cases[] = {
      {"3f_1a.pdf", 0}, {"3F_1A.PDF", -1}, {"spool/3f_1a.pdf", -1}, {"no_directory.pdf", -1}, {"", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.index, queue.FindByFileName(c.name));
  }
  queue.RemoveAt(0);
  // After the removal the name is no longer found.
  EXPECT_EQ(-1, queue.FindByFileName("3f_1a.pdf"));
}

// Cutting two bytes breaks the second entry: Load fails, naming that entry, but keeps the first,
// and the damaged bytes are copied to a file ending in ".bad".
TEST_F(FaxQueueFile, DamagedFileKeepsTheGoodEntriesAndTheOriginal) {
  std::string whole = CFaxResponses::Serialize({{"/a/1.txt", "a@x"}, {"/a/2.txt", "b@x"}});
  std::string cut = whole.substr(0, whole.size() - 2);
  ASSERT_FALSE(sys::WriteFileAtomically(path_, cut));
  CFaxResponses queue;
  std::string error;
  EXPECT_FALSE(queue.Load(path_, error));
  EXPECT_NE(std::string::npos, error.find("entry 2 of 2")) << error;
  EXPECT_EQ(1, queue.Count());
  std::string kept;
  ASSERT_FALSE(sys::ReadWholeFile(path_ + ".bad", kept));
  EXPECT_EQ(cut, kept);
}

// A count of 0xFFFFFFFF with one byte left must fail without adding anything.
TEST_F(FaxQueueFile, HugeCountInShortFileIsRejectedWithoutAllocating) {
  std::vector<CFaxResponse> entries;
  std::string error;
  EXPECT_FALSE(CFaxResponses::Deserialize(std::string("\xFF\xFF\xFF\xFF\x01", 5), entries, error));
  EXPECT_TRUE(entries.empty());
}

}  // namespace
