// The spooler with a transport loaded by dlopen from the service list:
// which recipients go where, Sent Items, the non-delivery report and the
// status table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/mapi/MapiMemory.h"
#include "platform/mapi/MapiSession.h"
#include "platform/mapi/MapiSpooler.h"
#include "platform/mapi/MapiUtil.h"
#include "platform/mapi/MessageStore.h"
#include "platform/mapi/MsgServiceAdmin.h"
#include "platform/mapi/ProfileAdmin.h"
#include "platform/mapi/PropMap.h"
#include "platform/mapi/PropTags.h"
#include "platform/mapi/ServiceListFile.h"
#include "platform/mapi/SizedTagArray.h"
#include "platform/mapi/SpoolerFolders.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/SysPaths.h"
#include "MapiStoreHome.h"

namespace {

using namespace mapi;

// Fixture whose profile P holds a default store at path_ and the TESTSVC service, whose one
// provider is the fake transport library. store_ is opened on the same file the profile points to,
// so the test code and the spooler see the same folders.
class SpoolerTest : public MapiStoreHome {
 protected:
  void SetUp() override {
    MapiStoreHome::SetUp();
    const std::string library = FAKE_TRANSPORT_PATH;
    // The service list names TESTSVC with provider section TEST_XP. Both DLL entries point at the
    // fake transport, and PR_RESOURCE_TYPE marks the provider as a transport.
    const std::string inf = "[Services]\r\nTESTSVC=Test Service\r\n\r\n[TESTSVC]\r\nProviders=TEST_XP\r\n"
                            "PR_SERVICE_DLL_NAME=" + library + "\r\nPR_DISPLAY_NAME=Test Service\r\n\r\n"
                            "[TEST_XP]\r\nPR_PROVIDER_DLL_NAME=" + library + "\r\nPR_PROVIDER_DISPLAY=Test Transport\r\n"
                            "PR_RESOURCE_TYPE=MAPI_TRANSPORT_PROVIDER\r\n";
    // The system copy must exist before CreateMsgService, which reads the service's sections from
    // it.
    ASSERT_TRUE(sys::EnsureDirectory(MapiSystemDirectory()));
    ASSERT_FALSE(sys::WriteFileAtomically(SystemServiceListPath(), inf));
    ASSERT_EQ(S_OK, ProfileAdmin::CreateProfile("P"));
    std::string section, problem;
    // The true argument makes this store the profile's default.
    ASSERT_EQ(S_OK, ProfileAdmin::AddStoreService("P", "Personal Folders", path_, true, section, problem)) << problem;
    std::string uid;
    ASSERT_EQ(S_OK, CreateMsgService("P", "TESTSVC", uid, problem)) << problem;
    ASSERT_EQ(S_OK, OpenMessageStore(path_, MAPI_BEST_ACCESS, &store_, problem)) << problem;
  }
  void TearDown() override {
    // store_ is released before the base fixture's teardown runs.
    if (store_) store_->Release();
    MapiStoreHome::TearDown();
  }

  // Creates a message in the Outbox with the given subject and one recipient per (address type,
  // address) pair, then submits it. Each address also serves as that recipient's display name.
  void Submit(const std::string& subject, const std::vector<std::pair<std::string, std::string>>& recipients) {
    IMAPIFolder* outbox = nullptr;
    ASSERT_EQ(S_OK, OpenOutbox(store_, &outbox));
    IMessage* message = nullptr;
    ASSERT_EQ(S_OK, outbox->CreateMessage(nullptr, 0, &message));
    outbox->Release();
    SPropValue title{};
    title.ulPropTag = PR_SUBJECT;
    // The property values point into subject and recipients, which outlive every call here that
    // reads them.
    title.Value.lpszA = const_cast<char*>(subject.c_str());
    ASSERT_EQ(S_OK, message->SetProps(1, &title, nullptr));
    std::vector<std::vector<SPropValue>> rows;
    for (const auto& [type, address] : recipients) {
      std::vector<SPropValue> row(3);
      row[0].ulPropTag = PR_ADDRTYPE;
      row[0].Value.lpszA = const_cast<char*>(type.c_str());
      row[1].ulPropTag = PR_EMAIL_ADDRESS;
      row[1].Value.lpszA = const_cast<char*>(address.c_str());
      row[2].ulPropTag = PR_DISPLAY_NAME;
      row[2].Value.lpszA = const_cast<char*>(address.c_str());
      rows.push_back(row);
    }
    // ADRLIST has SRowSet's layout, so CbNewSRowSet sizes a block for that many rows. The vector
    // owns the block and frees it on return.
    std::vector<char> block(CbNewSRowSet(static_cast<ULONG>(rows.size())));
    auto* list = reinterpret_cast<ADRLIST*>(block.data());
    list->cRows = static_cast<ULONG>(rows.size());
    // Each SRow supplies the pad, a count of three properties and the row's array, matching
    // ADRENTRY.
    for (size_t i = 0; i < rows.size(); ++i) list->aRow[i] = SRow{0, 3, rows[i].data()};
    ASSERT_EQ(S_OK, message->ModifyRecipients(MODRECIP_ADD, list));
    // After submission the message still sits in the Outbox; only FlushOutbox moves it on.
    ASSERT_EQ(S_OK, message->SubmitMessage(0));
    message->Release();
  }

  // Subjects of the messages in a folder.
  std::vector<std::string> Subjects(HRESULT (*open)(IMsgStore*, IMAPIFolder**)) {
    // The folder opener is passed in, so one helper can read the Outbox, Sent Items or the Inbox.
    IMAPIFolder* folder = nullptr;
    EXPECT_EQ(S_OK, open(store_, &folder));
    IMAPITable* table = nullptr;
    folder->GetContentsTable(0, &table);
    SRowSet* rows = nullptr;
    SizedTagArray<1> columns{PR_SUBJECT};
    HrQueryAllRows(table, columns.get(), nullptr, nullptr, 0, &rows);
    table->Release();
    folder->Release();
    std::vector<std::string> out;
    for (ULONG r = 0; r < rows->cRows; ++r)
      out.push_back(rows->aRow[r].lpProps[0].ulPropTag == PR_SUBJECT ? rows->aRow[r].lpProps[0].Value.lpszA : "");
    FreeProws(rows);
    return out;
  }

  IMsgStore* store_ = nullptr;
};

// Each case resets the fixture, submits one message with the listed recipients and flushes once.
// It then checks per-recipient delivery, the first problem text, the move to Sent Items and the
// report against the folders themselves.
TEST_F(SpoolerTest, RecipientsAndWhereTheMessageEndsUp) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> recipients;
    std::vector<bool> delivered;
    const char* problemOfFirstFailure;
    bool inSentItems;
  };
  // In these cases the message reaches Sent Items exactly when at least one recipient was
  // delivered. From the expected texts, the fake transport treats fail-b as a refusal, skip as a
  // row it takes no responsibility for, and error as a failed submission.
  const Case cases[] = {
      {"all taken", {{"TEST", "a"}, {"TEST", "b"}}, {true, true}, "", true},
      {"one reported back", {{"TEST", "a"}, {"TEST", "fail-b"}}, {true, false}, "refused by the test transport", true},
      {"an address type nobody handles", {{"SMTP", "x@y"}, {"TEST", "a"}}, {false, true},
       "no transport of this profile handles the address type \"SMTP\"", true},
      {"a row the transport did not take", {{"TEST", "skip"}}, {false}, "no transport took responsibility for it",
       false},
      {"the submission failed", {{"TEST", "error"}}, {false}, "Test Transport could not send the message (0x80040115)",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Submit("Subject", c.recipients);
    MapiSpooler spooler("P");
    std::vector<std::string> problems;
    ASSERT_EQ(S_OK, spooler.Logon(0, 0, problems));
    // Logging on a configured transport reports no problems.
    EXPECT_TRUE(problems.empty());
    std::vector<MessageOutcome> outcomes;
    ASSERT_EQ(S_OK, spooler.FlushOutbox(store_, outcomes));
    ASSERT_EQ(1u, outcomes.size());
    const MessageOutcome& m = outcomes[0];
    std::vector<bool> delivered;
    std::string firstProblem;
    for (const RecipientOutcome& r : m.recipients) {
      delivered.push_back(r.delivered);
      // Only the problem of the first undelivered recipient, in recipient order, is kept.
      if (!r.delivered && firstProblem.empty()) firstProblem = r.problem;
    }
    EXPECT_EQ(c.delivered, delivered);
    EXPECT_EQ(c.problemOfFirstFailure, firstProblem);
    EXPECT_EQ(c.inSentItems, m.movedToSentItems);
    EXPECT_EQ(c.inSentItems ? std::vector<std::string>{"Subject"} : std::vector<std::string>{},
              Subjects(&OpenSentItems));
    EXPECT_EQ(c.inSentItems ? std::vector<std::string>{} : std::vector<std::string>{"Subject"}, Subjects(&OpenOutbox));
    // In every case an undelivered recipient carries a non-empty problem, so this flag alone
    // decides whether the Undeliverable report lands in the Inbox.
    const bool anyFailed = firstProblem.size() > 0;
    EXPECT_EQ(anyFailed, m.reportWritten);
    EXPECT_EQ(anyFailed ? std::vector<std::string>{"Undeliverable: Subject"} : std::vector<std::string>{},
              Subjects(&OpenInbox));
    // A second flush finds nothing submitted: a message left in the Outbox
    // is not sent again on its own.
    outcomes.clear();
    ASSERT_EQ(S_OK, spooler.FlushOutbox(store_, outcomes));
    EXPECT_TRUE(outcomes.empty());
  }
}

// Adds an attachment to the already submitted message in the Outbox, then checks that its copy in
// Sent Items keeps the attachment byte for byte along with its one recipient.
TEST_F(SpoolerTest, SentItemsKeepRecipientsAndAttachments) {
  Submit("With attachment", {{"TEST", "a"}});
  // Add an attachment to the submitted message before the spooler runs.
  IMAPIFolder* outbox = nullptr;
  ASSERT_EQ(S_OK, OpenOutbox(store_, &outbox));
  IMAPITable* table = nullptr;
  outbox->GetContentsTable(0, &table);
  SRowSet* rows = nullptr;
  SizedTagArray<1> columns{PR_ENTRYID};
  HrQueryAllRows(table, columns.get(), nullptr, nullptr, 0, &rows);
  table->Release();
  ULONG type = 0;
  IUnknown* object = nullptr;
  // Opened with MAPI_MODIFY, since an attachment is created and saved on this object.
  ASSERT_EQ(S_OK, store_->OpenEntry(rows->aRow[0].lpProps[0].Value.bin.cb, rows->aRow[0].lpProps[0].Value.bin.lpb,
                                    nullptr, MAPI_MODIFY, &type, &object));
  FreeProws(rows);
  outbox->Release();
  auto* message = static_cast<IMessage*>(object);
  IAttach* attach = nullptr;
  ULONG num = 0;
  ASSERT_EQ(S_OK, message->CreateAttach(nullptr, 0, &num, &attach));
  std::string bytes = "%PDF-1.4 test";
  SPropValue props[2]{};
  props[0].ulPropTag = PR_ATTACH_LONG_FILENAME;
  props[0].Value.lpszA = const_cast<char*>("offer.pdf");
  props[1].ulPropTag = PR_ATTACH_DATA_BIN;
  props[1].Value.bin = SBinary{static_cast<ULONG>(bytes.size()), reinterpret_cast<LPBYTE>(bytes.data())};
  ASSERT_EQ(S_OK, attach->SetProps(2, props, nullptr));
  // The attachment is saved into the message first, then the message itself is saved.
  ASSERT_EQ(S_OK, attach->SaveChanges(0));
  attach->Release();
  ASSERT_EQ(S_OK, message->SaveChanges(0));
  message->Release();

  MapiSpooler spooler("P");
  std::vector<std::string> problems;
  ASSERT_EQ(S_OK, spooler.Logon(0, 0, problems));
  std::vector<MessageOutcome> outcomes;
  ASSERT_EQ(S_OK, spooler.FlushOutbox(store_, outcomes));

  IMAPIFolder* sent = nullptr;
  ASSERT_EQ(S_OK, OpenSentItems(store_, &sent));
  sent->GetContentsTable(0, &table);
  SizedTagArray<2> sentColumns{PR_ENTRYID, PR_MESSAGE_FLAGS};
  HrQueryAllRows(table, sentColumns.get(), nullptr, nullptr, 0, &rows);
  table->Release();
  sent->Release();
  ASSERT_EQ(1u, rows->cRows);
  // The sent copy must no longer carry MSGFLAG_UNSENT, nor the other bit tested with it.
  EXPECT_EQ(0u, rows->aRow[0].lpProps[1].Value.ul & (MSGFLAG_UNSENT | 0x4));
  ASSERT_EQ(S_OK, store_->OpenEntry(rows->aRow[0].lpProps[0].Value.bin.cb, rows->aRow[0].lpProps[0].Value.bin.lpb,
                                    nullptr, 0, &type, &object));
  FreeProws(rows);
  message = static_cast<IMessage*>(object);
  ASSERT_EQ(S_OK, message->OpenAttach(0, nullptr, 0, &attach));
  SPropValue* data = nullptr;
  ASSERT_EQ(S_OK, HrGetOneProp(attach, PR_ATTACH_DATA_BIN, &data));
  EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(data->Value.bin.lpb), data->Value.bin.cb));
  MAPIFreeBuffer(data);
  attach->Release();
  // The sent copy's recipient table still holds the single recipient from Submit.
  message->GetRecipientTable(0, &table);
  ULONG count = 0;
  table->GetRowCount(0, &count);
  EXPECT_EQ(1u, count);
  table->Release();
  message->Release();
}

// The session's status table lists the spooler's transport only while a spooler on the same
// profile is logged on. Destroying the spooler at the end of the inner block removes that row.
TEST_F(SpoolerTest, StatusTableShowsTheTransportWhileLoggedOn) {
  MAPIInitialize(nullptr);
  IMAPISession* session = nullptr;
  // The session logs on before the spooler does, and it still sees the transport that arrives
  // later.
  ASSERT_EQ(S_OK, MAPILogonEx(0, "P", nullptr, 0, &session));
  auto names = [&] {
    IMAPITable* table = nullptr;
    session->GetStatusTable(0, &table);
    SRowSet* rows = nullptr;
    SizedTagArray<2> columns{PR_DISPLAY_NAME, PR_STATUS_STRING};
    HrQueryAllRows(table, columns.get(), nullptr, nullptr, 0, &rows);
    table->Release();
    std::vector<std::string> out;
    // Each entry is the display name and the status string joined by a slash.
    for (ULONG r = 0; r < rows->cRows; ++r)
      out.push_back(std::string(rows->aRow[r].lpProps[0].Value.lpszA) + "/" + rows->aRow[r].lpProps[1].Value.lpszA);
    FreeProws(rows);
    return out;
  };
  {
    MapiSpooler spooler("P");
    std::vector<std::string> problems;
    ASSERT_EQ(S_OK, spooler.Logon(0, 0, problems));
    EXPECT_EQ((std::vector<std::string>{"MAPI Subsystem/Available", "Personal Folders/Available",
                                        "Test Transport/ready"}),
              names());
  }
  EXPECT_EQ((std::vector<std::string>{"MAPI Subsystem/Available", "Personal Folders/Available"}), names());
  session->Release();
  MAPIUninitialize();
}

// A transport that cannot log on is named where the user reads why a
// recipient of its type did not go: the outcome and the non-delivery report.
TEST_F(SpoolerTest, ATransportThatIsNotConfiguredIsNamedForItsRecipients) {
  ::setenv("FAKE_TRANSPORT_UNCONFIGURED", "no port stored", 1);
  // The message is submitted before the failing logon, so the flush below has a recipient for the
  // transport that is not logged on.
  Submit("Subject", {{"TEST", "a"}});
  MapiSpooler spooler("P");
  std::vector<std::string> problems;
  // With the environment variable set, the fake transport refuses to log on. The spooler then
  // returns MAPI_E_LOGON_FAILED with one problem naming the transport and the reason.
  EXPECT_EQ(MAPI_E_LOGON_FAILED, spooler.Logon(0, LOGON_NO_DIALOG, problems));
  ::unsetenv("FAKE_TRANSPORT_UNCONFIGURED");
  ASSERT_EQ(1u, problems.size());
  const std::string why = "Test Transport: the transport is not configured: no port stored (0x8004011C)";
  EXPECT_EQ(why, problems[0]);
  std::vector<MessageOutcome> outcomes;
  // The flush still succeeds. The recipient's problem quotes the logon failure, and a non-delivery
  // report is written.
  ASSERT_EQ(S_OK, spooler.FlushOutbox(store_, outcomes));
  ASSERT_EQ(1u, outcomes.size());
  ASSERT_EQ(1u, outcomes[0].recipients.size());
  EXPECT_EQ("no transport of this profile that is logged on handles the address type \"TEST\" (not logged on: " +
                why + ")",
            outcomes[0].recipients[0].problem);
  EXPECT_TRUE(outcomes[0].reportWritten);
}

TEST_F(SpoolerTest, ALibraryThatCannotBeLoadedIsNamed) {
  // A service whose library is missing is not added at all.
  ASSERT_FALSE(sys::WriteFileAtomically(
      SystemServiceListPath(),
      "[Services]\r\nGONE=Gone\r\n\r\n[GONE]\r\nProviders=GONE_XP\r\nPR_SERVICE_DLL_NAME=/nonexistent/libgone.so\r\n"
      "\r\n[GONE_XP]\r\nPR_PROVIDER_DLL_NAME=/nonexistent/libgone.so\r\nPR_RESOURCE_TYPE=MAPI_TRANSPORT_PROVIDER\r\n"));
  ASSERT_EQ(S_OK, ProfileAdmin::CreateProfile("Q"));
  std::string uid, problem;
  // Loading fails inside CreateMsgService, and the problem text names the missing library.
  EXPECT_NE(S_OK, CreateMsgService("Q", "GONE", uid, problem));
  EXPECT_NE(std::string::npos, problem.find("cannot load /nonexistent/libgone.so")) << problem;
  std::vector<std::string> sections;
  ASSERT_EQ(S_OK, ProfileAdmin::ListSections("Q", sections));
  // Nothing of the failed service is left in profile Q.
  EXPECT_TRUE(sections.empty());
  std::vector<std::string> problems;
  MapiSpooler empty("Q");
  // A profile without transports gets MAPI_E_NOT_FOUND from Logon, not MAPI_E_LOGON_FAILED.
  EXPECT_EQ(MAPI_E_NOT_FOUND, empty.Logon(0, 0, problems));

  // A library that went away after the service was added is named at logon.
  std::vector<TransportSection> transports;
  // Profile P from SetUp has the single fake transport section. Its DLL name is rewritten in the
  // profile so that the next logon cannot load it.
  ASSERT_EQ(S_OK, ListTransportProviders("P", transports));
  ASSERT_EQ(1u, transports.size());
  PropMap provider;
  ASSERT_EQ(S_OK, ProfileAdmin::ReadSection("P", transports[0].uid, provider));
  // PropMap is keyed by property id, and TextProp builds the string value for that tag.
  provider[PROP_ID(PR_PROVIDER_DLL_NAME)] = TextProp(PR_PROVIDER_DLL_NAME, "/nonexistent/libnothing.so");
  ASSERT_EQ(S_OK, ProfileAdmin::WriteSection("P", transports[0].uid, provider));
  MapiSpooler spooler("P");
  problems.clear();
  EXPECT_EQ(MAPI_E_LOGON_FAILED, spooler.Logon(0, 0, problems));
  ASSERT_EQ(1u, problems.size());
  EXPECT_NE(std::string::npos, problems[0].find("/nonexistent/libnothing.so")) << problems[0];
}

}  // namespace
