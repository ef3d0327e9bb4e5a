/*
 * Exercises the store command-line front end against one message built in a throwaway home
 * directory. The fixture points HOME and the XDG directories at a fresh temporary directory and
 * creates the default profile there. It then logs on and saves to the Outbox one message with a
 * subject, one recipient and one attachment. Each test runs commands through Run, which resets the
 * captured output and error streams before every call, so each check sees only that command's
 * text.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "mapi/MapiWrapper.h"
#include "mapi/PropRender.h"
#include "pellstore/StoreCommands.h"
#include "platform/mapi/MapiGuids.h"
#include "platform/mapi/MapiSession.h"
#include "platform/mapi/ProfileAdmin.h"
#include "platform/mapi/PropTags.h"

using namespace mapi;
using nlohmann::json;

namespace {

class StoreCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pellstoretestXXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(pattern));
    home_ = pattern;
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
    bool created = false;
    std::string problem;
    // The profile must exist before MAPILogonEx with MAPI_USE_DEFAULT, which logs on to it.
    ASSERT_EQ(S_OK, EnsureDefaultProfile(created, problem)) << problem;
    MAPIInitialize(nullptr);
    IMAPISession* raw = nullptr;
    ASSERT_EQ(S_OK, MAPILogonEx(0, nullptr, "", MAPI_USE_DEFAULT, &raw));
    MapiSession session(raw);
    IMAPIFolderPtr outbox = session.OpenOutbox();
    CGenMapiPropPtr message = outbox.CreateMessage();
    message.SetStrProp(PR_SUBJECT, "Fax an 0301234");
    SPropValue r[2] = {};
    r[0].ulPropTag = PR_DISPLAY_NAME;
    r[0].Value.lpszA = const_cast<char*>("Anna");
    r[1].ulPropTag = PR_RECIPIENT_TYPE;
    r[1].Value.l = MAPI_TO;
    // Builds a one-row recipient list laid out as ADRLIST expects; the row's value count of 2
    // matches the two entries of r.
    struct { ULONG cRows; SRow rows[1]; } list{1, {{0, 2, r}}};
    void* asMessage = nullptr;
    ASSERT_EQ(S_OK, message->QueryInterface(IID_IMessage, &asMessage));
    MapiPtr<IMessage> msg(static_cast<IMessage*>(asMessage));
    ASSERT_EQ(S_OK, msg->ModifyRecipients(MODRECIP_ADD, reinterpret_cast<ADRLIST*>(&list)));
    // The length is given so the embedded NUL and the 0xFF byte stay in the string: 4 + 1 + 5 + 1
    // = 11 bytes, the size the show command must report.
    attachment_ = std::string("page\0bytes\xFF", 11);
    std::FILE* file = fmemopen(attachment_.data(), attachment_.size(), "rb");
    // A Windows-style path is given so the test can check that only "page.tif" is kept as the
    // attachment's file name.
    ASSERT_EQ(S_OK, message.AddFileAttachment(file, "C:\\scans\\page.tif", nullptr));
    std::fclose(file);
    message.SaveProps();
    // The hex entry id is what show and save-attachment take to find the message again.
    entryId_ = message.GetEntryId().Hex();
  }
  void TearDown() override {
    // MAPI is shut down before the directory holding the profile and store is removed.
    MAPIUninitialize();
    std::filesystem::remove_all(home_);
  }

  int Run(std::vector<std::string> args, bool asJson) {
    out_.str("");
    err_.str("");
    StoreCommandOptions options;
    options.json = asJson;
    return RunStoreCommand(args, options, out_, err_);
  }

  std::string home_;
  std::string attachment_;
  std::string entryId_;
  std::ostringstream out_;
  std::ostringstream err_;
};

}  // namespace

TEST_F(StoreCommands, ContentsShowAndSaveAttachment) {
  // In JSON, contents gives one row per message with only the named columns, keyed by property
  // name.
  ASSERT_EQ(0, Run({"contents", "Outbox", "entryid", "subject"}, true)) << err_.str();
  json contents = json::parse(out_.str());
  ASSERT_EQ(1u, contents["rows"].size());
  EXPECT_EQ(entryId_, contents["rows"][0]["PR_ENTRYID"]);
  EXPECT_EQ("Fax an 0301234", contents["rows"][0]["PR_SUBJECT"]);

  ASSERT_EQ(0, Run({"show", entryId_}, true)) << err_.str();
  json shown = json::parse(out_.str());
  bool subjectSeen = false;
  // Properties come as a list of tag and value pairs, so the subject is searched for rather than
  // read at a fixed index.
  for (const json& p : shown["properties"]) subjectSeen |= p["tag"] == "0x0037001E" && p["value"] == "Fax an 0301234";
  EXPECT_TRUE(subjectSeen) << shown.dump();
  ASSERT_EQ(1u, shown["recipients"].size());
  EXPECT_EQ("Anna", shown["recipients"][0]["PR_DISPLAY_NAME"]);
  ASSERT_EQ(1u, shown["attachments"].size());
  EXPECT_EQ("page.tif", shown["attachments"][0]["PR_ATTACH_FILENAME"]);
  EXPECT_EQ("11", shown["attachments"][0]["PR_ATTACH_SIZE"]);

  // Text output puts tag, name and value on one line and gives a recipient count.
  ASSERT_EQ(0, Run({"show", entryId_}, false)) << err_.str();
  EXPECT_NE(std::string::npos, out_.str().find("0x0037001E PR_SUBJECT = Fax an 0301234")) << out_.str();
  EXPECT_NE(std::string::npos, out_.str().find("recipients: 1")) << out_.str();

  std::string target = home_ + "/saved.tif";
  ASSERT_EQ(0, Run({"save-attachment", entryId_, "0", target}, false)) << err_.str();
  std::ifstream in(target, std::ios::binary);
  // A byte-for-byte comparison shows that the NUL and 0xFF bytes survived the save.
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == attachment_);

  // Each bad call must fail with a non-zero status and put the given text in the error stream: an
  // attachment index past the only one, an index that is not a number, a target whose directory
  // does not exist, a missing argument and an unknown command.
  struct Failure {
    std::vector<std::string> args;
    const char* message;
  } failures[] = {
      {{"save-attachment", entryId_, "7", target}, "no attachment 7"},
      {{"save-attachment", entryId_, "x", target}, "must be a number"},
      {{"save-attachment", entryId_, "0", home_ + "/no/such/dir/f"}, "cannot write"},
      {{"show"}, "needs an ENTRYID"},
      {{"frobnicate"}, "unknown command"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.message);
    EXPECT_NE(0, Run(f.args, false));
    EXPECT_NE(std::string::npos, err_.str().find(f.message)) << err_.str();
  }
}
