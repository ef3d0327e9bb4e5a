// The import pass against a real store in a temporary HOME: journal records
// into the send and receive folders, updates, deletions, outcome notices
// through the fax queue, forwarding to users by MSN, and the countdown.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <map>

#include "faxsim/FaxJournal.h"
#include "gateway/import/CFaxResponses.h"
#include "gateway/import/DbfWriter.h"
#include "gateway/import/FaxRecordText.h"
#include "gateway/import/VOdediVuraza.h"
#include "gateway/shell/GatewaySettings.h"
#include "mapi/MapiWrapper.h"
#include "platform/mapi/MapiGuids.h"
#include "platform/mapi/MapiSession.h"
#include "platform/mapi/ProfileAdmin.h"
#include "platform/mapi/PropTags.h"
#include "platform/sys/AtomicFile.h"

namespace fs = std::filesystem;
using namespace mapi;

namespace {

// One row of a fax folder as Contents reads it. The entry id hex lets a test compare message
// identity across passes, and the attachment count is read by opening each message.
struct StoredFax {
  std::string subject;
  std::string key;
  std::string entryIdHex;
  int attachments = 0;
};

// Each test gets a fresh temporary HOME holding a default profile and store, a journal written
// through DbfWriter, a fax queue file, and an importer whose activity, notice and status callbacks
// append to the vectors below.
class FaxImport : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so pattern holds the created directory's real name
    // once the call succeeds.
    char pattern[] = "/tmp/faximporttestXXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(pattern));
    home_ = pattern;
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
    // HOME and the XDG variables are redirected before MAPIInitialize, so the profile and store
    // made by EnsureDefaultProfile live under the temporary directory and vanish in TearDown.
    MAPIInitialize(nullptr);
    bool created = false;
    std::string problem;
    ASSERT_EQ(S_OK, EnsureDefaultProfile(created, problem)) << problem;
    IMAPISession* session = nullptr;
    ASSERT_EQ(S_OK, MAPILogonEx(0, nullptr, "", MAPI_USE_DEFAULT, &session));
    session_ = MapiSession(session);

    // Settings() is shared by every test, so each field a test relies on is reset here. Emptied
    // folder ids let the first pass or EnsureFaxFolders make the fax folders afresh.
    GatewaySettings& s = Settings();
    s.journalPath.Set(home_ + "/fax/FritzFax.dbf");
    s.spoolDirectory.Set(home_ + "/spool");
    for (SettingText* id : {&s.receiveFolderEntryId, &s.receiveFolderStoreId, &s.sendFolderEntryId, &s.sendFolderStoreId})
      id->Set("");
    // A zero change time makes the first unforced pass see the journal as changed, as
    // AnUnchangedJournalIsOnlyImportedWhenForced relies on.
    s.changeFritzHigh = 0;
    s.changeFritzLow = 0;
    s.recordCount = 0;
    s.importSeconds = 0;
    s.countryCode.Set("+49");
    s.cityCode.Set("40");
    s.smtpSender.Set("fax@localhost");
    // The second colon field is the MSN. Two users share 123 and the third has 999, so a record
    // with MYNUMBER 040123 is forwarded to the first two only. The trailing 0 keeps delivery in
    // the local spool mailbox, where the 1 used in the notification tests sends through the SMTP
    // account.
    s.faxUsers.Set({"anna@example.com:123: :anna:pw:0", "bert@example.com:123: :bert:pw:0",
                    "carl@example.com:999: :carl:pw:0"});
    // The first template line becomes the mail subject and #FIELD# is replaced by the record's
    // field. For doc.pdf, the success subject is "Sent doc.pdf".
    s.templateSuccess.Set("Sent #KOMMENTAR#\r\nYour fax to #RUFNUMMER# went out.");
    s.templateAbort.Set("Aborted #KOMMENTAR#\r\nYour fax to #RUFNUMMER# was aborted.");
    s.templateReceived.Set("Fax from #RUFNUMMER#\r\nA fax arrived.");

    std::string error;
    // The result is not checked because the file does not exist yet. This path is where the queue
    // is written again once entries are removed, which StatusOneToTwo rereads.
    queue_.Load(home_ + "/faxqueue.dat", error);
    fs::create_directories(home_ + "/fax");
    // The directory must exist before Open. The field specs give the journal the columns Record
    // fills.
    ASSERT_EQ("", journal_.Open(s.journalPath.Get(), faxsim::JournalFieldSpecs()));

    // The computer name "host" prefixes every record key (host_<path>_<start>), and language "de"
    // selects the German subjects and folder names that the tests expect.
    importer_.SetSession(session_);
    importer_.SetFaxQueue(&queue_);
    importer_.SetComputerName("host");
    importer_.SetLanguage("de");
    importer_.SetStatusWindow([this](const std::string& text) { status_.push_back(text); });
  }
  void TearDown() override {
    // The importer drops its session before the fixture's own and before MAPIUninitialize, so no
    // store reference outlives the library.
    importer_.SetSession({});
    session_ = MapiSession();
    MAPIUninitialize();
    fs::remove_all(home_);
  }

  // A fax document beside the journal, and its record.
  import::DbfWriter::Values Record(const std::string& name, const std::string& status, const std::string& start) {
    std::string path = home_ + "/fax/" + name;
    EXPECT_FALSE(sys::WriteFileAtomically(path, "%PDF-1.4 " + name));
    // MYNUMBER 040123 matches MSN 123 with city code 40, and DATEI plus FAXSTART form the record
    // key. Each test passes a distinct start or name so its keys never collide.
    return {{"DATEI", path},       {"KOMMENTAR", name},      {"STATUS", status}, {"FAXDATUM", "13.12.2026"},
            {"FAXSTART", start},   {"RUFNUMMER", "0401234"}, {"MYNUMBER", "040123"}, {"DATUM", "20261213"}};
  }
  // The row index is returned so a test can later Update or MarkDeleted the same record.
  uint32_t Append(const import::DbfWriter::Values& values) {
    auto result = journal_.Append(values);
    EXPECT_TRUE(result.ok()) << result.error;
    return result.index;
  }

  // The folder entry id is stored as raw bytes in a text setting and rebuilt from its data and
  // size.
  IMAPIFolderPtr Folder(bool send) const {
    std::string id = (send ? Settings().sendFolderEntryId : Settings().receiveFolderEntryId).Get();
    return session_.OpenFolderById(EntryId(id.data(), static_cast<ULONG>(id.size())));
  }
  std::vector<StoredFax> Contents(bool send) const {
    IMAPIFolderPtr folder = Folder(send);
    // The record-key named property is resolved per folder, because its tag is only valid for that
    // folder's store.
    ULONG key = folder.GetIDFromName(PS_PUBLIC_STRINGS, "FritzRecordNr", PT_STRING8);
    MapiRowSet rows = folder.ContentsTable().QueryAll({PR_SUBJECT, key, PR_ENTRYID});
    std::vector<StoredFax> out;
    for (int r = 0; r < rows.RowCount(); ++r) {
      StoredFax fax;
      const SPropValue* subject = rows.Cell(r, 0);
      const SPropValue* k = rows.Cell(r, 1);
      if (subject && PROP_TYPE(subject->ulPropTag) == PT_STRING8) fax.subject = subject->Value.lpszA;
      if (k && PROP_TYPE(k->ulPropTag) == PT_STRING8) fax.key = k->Value.lpszA;
      // The entry id is read from the row and then reused both for the hex identity and to open
      // the message for its attachments.
      EntryId id(rows.Cell(r, 2));
      fax.entryIdHex = id.Hex();
      CGenMapiPropPtr message = folder.OpenEntry(id);
      IMAPITable* table = nullptr;
      // OpenEntry yields a generic property object, so it is cast to IMessage to reach the
      // attachment table.
      if (SUCCEEDED(static_cast<IMessage*>(message.Get())->GetAttachmentTable(0, &table))) {
        IMAPITablePtr attachments(table);
        fax.attachments = attachments.QueryAll({PR_ATTACH_NUM}).RowCount();
      }
      out.push_back(fax);
    }
    return out;
  }
  // Mails in a user's POP3 mailbox, by file name.
  std::vector<std::string> Mailbox(const std::string& alias) const {
    // Each file in the alias's outgoing directory is read whole. Order follows the directory
    // listing, so tests check counts or use the single entry.
    std::vector<std::string> out;
    std::error_code ec;
    // The error_code overload means a missing mailbox, or a plain file standing in its place,
    // gives an empty list instead of throwing.
    for (const auto& entry : fs::directory_iterator(home_ + "/spool/Outgoing/" + alias, ec)) {
      std::string text;
      sys::ReadWholeFile(entry.path().string(), text);
      out.push_back(text);
    }
    return out;
  }
  // rfind with position 0 only matches at the start, so this is a starts-with test over every
  // activity line.
  bool AnyActivityStartsWith(const std::string& prefix) const {
    for (const std::string& line : activity_)
      if (line.rfind(prefix, 0) == 0) return true;
    return false;
  }

  std::string home_;
  MapiSession session_;
  CFaxResponses queue_;
  import::DbfWriter journal_;
  std::vector<std::string> activity_;
  std::vector<std::string> notices_;
  std::vector<std::string> status_;
  // Declared after the vectors its callbacks write to, the importer is constructed after them and
  // destroyed before them, so no callback touches a dead vector.
  VOdediVuraza importer_{Settings(),
                         {[this](const std::string& line) { activity_.push_back(line); },
                          [this](const std::string& line) { notices_.push_back(line); }}};
};

bool EndsWith(const std::string& text, const std::string& tail) {
  // The size check comes first so the compare offset can never underflow when the tail is longer
  // than the text.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(FaxImport, TwoLiveRecordsFillBothFoldersAndASecondPassChangesNothing) {
  // Status 2 goes to the send folder and status a to the receive folder, so each gets exactly one
  // message.
  Append(Record("sent.pdf", "2", "10:00:00"));
  Append(Record("recv.pdf", "a", "10:05:00"));
  importer_.ImportPass(1);

  auto send = Contents(true), receive = Contents(false);
  ASSERT_EQ(1u, send.size());
  ASSERT_EQ(1u, receive.size());
  EXPECT_TRUE(EndsWith(send[0].subject, "Versandt")) << send[0].subject;
  EXPECT_TRUE(EndsWith(receive[0].subject, "Empfangen")) << receive[0].subject;
  // The subject is built as "Fax von <RUFNUMMER> an <MYNUMBER> <KOMMENTAR> <status text>".
  EXPECT_EQ("Fax von 0401234 an 040123 recv.pdf Empfangen", receive[0].subject);
  EXPECT_EQ("host_" + home_ + "/fax/sent.pdf_10:00:00", send[0].key);
  EXPECT_EQ(1, send[0].attachments);
  // recordCount counts every journal record the pass read: here two.
  EXPECT_EQ(2, Settings().recordCount.load());

  // The send folder's date and file properties carry a tab in their names.
  IMAPIFolderPtr sendFolder = Folder(true);
  // The name must include the trailing tab exactly, or the lookup resolves a different, empty
  // property.
  ULONG file = sendFolder.GetIDFromName(PS_PUBLIC_STRINGS, "FritzFile\t", PT_STRING8);
  // An immediately invoked lambda fetches the folder's only row, so the message can be opened in
  // one expression.
  CGenMapiPropPtr message = sendFolder.OpenEntry(EntryId([&] {
    MapiRowSet rows = sendFolder.ContentsTable().QueryAll({PR_ENTRYID});
    return EntryId(rows.Cell(0, 0));
  }()));
  EXPECT_EQ(home_ + "/fax/sent.pdf", message.GetStrProp(file));
  // The body lists the record's fields as NAME = value lines ending in CRLF.
  EXPECT_NE(std::string::npos, message.ReadBody().find("STATUS = 2\r\n"));

  // activity_ is cleared so the checks below only see what the second pass logged.
  activity_.clear();
  importer_.ImportPass(1);
  auto sendAgain = Contents(true), receiveAgain = Contents(false);
  ASSERT_EQ(1u, sendAgain.size());
  ASSERT_EQ(1u, receiveAgain.size());
  // Equal entry ids prove the forced second pass kept the existing messages rather than deleting
  // and refiling them.
  EXPECT_EQ(send[0].entryIdHex, sendAgain[0].entryIdHex);
  EXPECT_EQ(receive[0].entryIdHex, receiveAgain[0].entryIdHex);
  EXPECT_FALSE(AnyActivityStartsWith("Fax von"));
  EXPECT_FALSE(AnyActivityStartsWith("Sending mail"));
}

TEST_F(FaxImport, StatusOneToTwoUpdatesTheMessageAndSendsTheSuccessMailOnce) {
  // A queue entry ties a sender to a spooled document, and the pass finds it by the record's file
  // name, doc.pdf.
  queue_.Add("anna@example.com", "/spool/job/doc.pdf");
  uint32_t index = Append(Record("doc.pdf", "1", "11:00:00"));
  importer_.ImportPass(1);
  ASSERT_EQ(1u, Contents(true).size());
  EXPECT_TRUE(EndsWith(Contents(true)[0].subject, "Senden"));
  // Status 1 means still sending, so no notice is written and the queue entry stays.
  EXPECT_TRUE(Mailbox("anna").empty()) << "status 1 is no outcome";
  EXPECT_EQ(1, queue_.Count());

  // Changing only STATUS keeps the record key, so the pass updates the same message instead of
  // adding one.
  ASSERT_EQ("", journal_.Update(index, {{"STATUS", "2"}}));
  importer_.ImportPass(1);
  auto send = Contents(true);
  ASSERT_EQ(1u, send.size());
  EXPECT_TRUE(EndsWith(send[0].subject, "Versandt"));
  EXPECT_EQ(1, send[0].attachments) << "an update attaches nothing more";
  auto mails = Mailbox("anna");
  ASSERT_EQ(1u, mails.size());
  EXPECT_NE(std::string::npos, mails[0].find("Subject: Sent doc.pdf"));
  EXPECT_NE(std::string::npos, mails[0].find("filename=\"doc.pdf\""));
  // The expanded template is followed by a blank line and then the record's fields.
  EXPECT_NE(std::string::npos, mails[0].find("went out.\r\n\r\nDATUM = 20261213\r\n")) << "the fax details follow";
  EXPECT_NE(std::string::npos, mails[0].find("STATUS = 2\r\n"));
  // Sending the notice removes the queue entry both in memory and in the queue file.
  EXPECT_EQ(0, queue_.Count());
  CFaxResponses reread;
  std::string error;
  ASSERT_TRUE(reread.Load(home_ + "/faxqueue.dat", error)) << error;
  EXPECT_EQ(0, reread.Count()) << "the queue file is rewritten";

  // The queue entry is gone, so a further pass has nobody left to notify.
  importer_.ImportPass(1);
  EXPECT_EQ(1u, Mailbox("anna").size()) << "a second pass never resends";
}

TEST_F(FaxImport, OutcomeNoticesByStatus) {
  // Each case uses its own user and document, so mailboxes and queue entries of earlier cases do
  // not disturb later ones.
  struct Case { const char* name; const char* status; const char* subject; bool stays; } cases[] = {
      {"sent", "2", "Subject: Sent", false},
      {"aborted", "9", "Subject: Aborted", false},
      {"still sending", "1", nullptr, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string doc = "n" + std::to_string(n) + ".pdf";
    std::string alias = n == 0 ? "anna" : n == 1 ? "bert" : "carl";
    queue_.Add(alias + "@example.com", "/spool/job/" + doc);
    // The start second differs per case, which keeps every record key distinct.
    Append(Record(doc, c.status, "12:00:0" + std::to_string(n)));
    importer_.ImportPass(1);
    auto mails = Mailbox(alias);
    if (c.subject) {
      ASSERT_EQ(1u, mails.size());
      EXPECT_NE(std::string::npos, mails[0].find(c.subject));
    } else {
      EXPECT_TRUE(mails.empty());
    }
    // Only the still-sending case leaves its queue entry in place.
    EXPECT_EQ(c.stays, queue_.FindByFileName(doc) >= 0);
    ++n;
  }
}

TEST_F(FaxImport, ANoticeNotSentBeforeAStopIsSentByTheNextPass) {
  // The message was saved by an earlier pass, but the sender was still queued
  // when the gateway stopped: the unchanged record still gets its notice.
  Append(Record("late.pdf", "2", "13:00:00"));
  // The message is filed while the queue is empty, so no notice can be sent yet.
  importer_.ImportPass(1);
  queue_.Add("anna@example.com", "/spool/job/late.pdf");
  // The record is unchanged, yet the forced pass still matches it against the queue and sends the
  // owed notice.
  importer_.ImportPass(1);
  EXPECT_EQ(1u, Mailbox("anna").size());
  EXPECT_EQ(0, queue_.Count());
  importer_.ImportPass(1);
  EXPECT_EQ(1u, Mailbox("anna").size());
}

TEST_F(FaxImport, ADeletedRecordRemovesItsMessageAnEmptiedJournalRemovesNothing) {
  uint32_t gone = Append(Record("gone.pdf", "a", "14:00:00"));
  Append(Record("kept.pdf", "2", "14:01:00"));
  importer_.ImportPass(1);
  ASSERT_EQ(1u, Contents(false).size());
  // Marking the row deleted, rather than removing it, is what makes the pass delete the matching
  // received message.
  ASSERT_EQ("", journal_.MarkDeleted(gone));
  importer_.ImportPass(1);
  EXPECT_TRUE(Contents(false).empty());
  EXPECT_EQ(1u, Contents(true).size());

  // The journal is replaced by a new empty file. An empty journal must not be read as "every
  // record deleted", so the sent message survives and the count drops to zero.
  journal_.Close();
  fs::remove(Settings().journalPath.Get());
  ASSERT_EQ("", journal_.Open(Settings().journalPath.Get(), faxsim::JournalFieldSpecs()));
  importer_.ImportPass(1);
  EXPECT_EQ(1u, Contents(true).size());
  EXPECT_EQ(0, Settings().recordCount.load());
}

TEST_F(FaxImport, AReceivedFaxGoesToEveryUserWithItsMsnOnce) {
  Append(Record("in.pdf", "a", "15:00:00"));
  importer_.ImportPass(1);
  // Both users with MSN 123 get the fax, each with the document attached.
  for (const char* alias : {"anna", "bert"}) {
    SCOPED_TRACE(alias);
    auto mails = Mailbox(alias);
    ASSERT_EQ(1u, mails.size());
    EXPECT_NE(std::string::npos, mails[0].find("Subject: Fax from 0401234"));
    EXPECT_NE(std::string::npos, mails[0].find("filename=\"in.pdf\""));
  }
  // MSN 999 does not match MYNUMBER 040123.
  EXPECT_TRUE(Mailbox("carl").empty());
  // A second pass must not forward the same fax again.
  importer_.ImportPass(1);
  EXPECT_EQ(1u, Mailbox("anna").size());
}

TEST_F(FaxImport, AGatewayDyingBetweenFilingAndForwardingLosesNoForward) {
  Append(Record("in.pdf", "a", "15:10:00"));
  // Folders are made in the parent, so their ids are already in Settings when the child inherits a
  // copy of it.
  ASSERT_TRUE(importer_.EnsureFaxFolders());
  // The pass runs in a child that dies the moment it would hand over the
  // first forward: the message is saved, nobody has the fax yet. The store
  // connection is not carried across the fork.
  importer_.SetSession({});
  session_ = MapiSession();
  MAPIUninitialize();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    MAPIInitialize(nullptr);
    IMAPISession* raw = nullptr;
    if (MAPILogonEx(0, nullptr, "", MAPI_USE_DEFAULT, &raw) != S_OK) ::_exit(2);
    // The activity callback exits with 0 on the first "Sending mail intern", which is logged when
    // a forward is handed over. That stops the child right after filing and before any mail
    // exists.
    VOdediVuraza dying(Settings(), {[](const std::string& line) {
                                      if (line == "Sending mail intern") ::_exit(0);
                                    },
                                    [](const std::string&) {}});
    dying.SetSession(MapiSession(raw));
    dying.SetComputerName("host");
    dying.ImportPass(0);
    ::_exit(3);  // never came to a forward
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // The parent logs on again, because its MAPI state was torn down before the fork.
  MAPIInitialize(nullptr);
  IMAPISession* raw = nullptr;
  ASSERT_EQ(S_OK, MAPILogonEx(0, nullptr, "", MAPI_USE_DEFAULT, &raw));
  session_ = MapiSession(raw);
  importer_.SetSession(session_);
  ASSERT_EQ(1u, Contents(false).size());
  ASSERT_TRUE(Mailbox("anna").empty());

  // Restarted: the unfinished pass kept no journal time, so the countdown's
  // own pass looks again and sends what the message still owes.
  importer_.ImportPass(0);
  EXPECT_EQ(1u, Contents(false).size()) << "the record is not filed twice";
  EXPECT_EQ(1u, Mailbox("anna").size());
  EXPECT_EQ(1u, Mailbox("bert").size());
  // A forced pass afterwards finds nothing owed and sends no duplicates.
  importer_.ImportPass(1);
  EXPECT_EQ(1u, Mailbox("anna").size());
  EXPECT_EQ(1u, Mailbox("bert").size());
}

TEST_F(FaxImport, AForwardThatCouldNotBeDeliveredIsSentByALaterPassAndOnlyThatOne) {
  // bert's mailbox cannot be made: a file is in its place.
  fs::create_directories(home_ + "/spool/Outgoing");
  // A regular file where the mailbox directory belongs makes delivery to that user fail while the
  // other user's delivery succeeds.
  ASSERT_FALSE(sys::WriteFileAtomically(home_ + "/spool/Outgoing/bert", "in the way"));
  Append(Record("in.pdf", "a", "15:20:00"));
  importer_.ImportPass(1);
  EXPECT_EQ(1u, Mailbox("anna").size());
  EXPECT_TRUE(AnyActivityStartsWith("Error sending mail"));

  fs::remove(home_ + "/spool/Outgoing/bert");
  // Only the failed forward is still owed, so only that user gets mail now.
  importer_.ImportPass(1);
  EXPECT_EQ(1u, Mailbox("bert").size());
  EXPECT_EQ(1u, Mailbox("anna").size()) << "anna had hers already";
  importer_.ImportPass(1);
  EXPECT_EQ(1u, Mailbox("bert").size());
  EXPECT_EQ(1u, Contents(false).size());
}

TEST_F(FaxImport, MailsThatFailedAreRetriedByTheCountdownWithoutAJournalChange) {
  // bert's and carl's mailboxes cannot be made: a file is in each one's place.
  fs::create_directories(home_ + "/spool/Outgoing");
  for (const char* alias : {"bert", "carl"})
    ASSERT_FALSE(sys::WriteFileAtomically(home_ + "/spool/Outgoing/" + alias, "in the way"));
  // This user has a queued send job for out.pdf, so the same user is owed a success notice whose
  // delivery also fails.
  queue_.Add("carl@example.com", "/spool/job/out.pdf");
  Append(Record("in.pdf", "a", "15:40:00"));
  Append(Record("out.pdf", "2", "15:41:00"));
  // Unforced pass with a fresh change time, so the journal is read once here.
  importer_.ImportPass(0);
  ASSERT_EQ(1u, Mailbox("anna").size());
  const std::string forward = "Received fax for bert@example.com (Fax von 0401234 an 040123 in.pdf Empfangen)";
  const std::string notice = "Notice to carl@example.com (Fax von 0401234 an 040123 out.pdf Versandt)";
  // It counts exact line matches, so each check shows how often that message was logged.
  auto told = [&](const std::string& line) { return std::count(activity_.begin(), activity_.end(), line); };
  EXPECT_EQ(1, told(forward + " not delivered; tried again at every import check"));
  EXPECT_EQ(1, told(notice + " not delivered; tried again at every import check"));

  // No pass reads the unchanged journal (it would set the count back to 2);
  // the countdown still tries the two mails, told once however often.
  Settings().recordCount = 77;
  Settings().importSeconds = 0;
  // With importSeconds 0 and the countdown at -1, each Tick reaches a check at once.
  importer_.SetCountdown(-1);
  importer_.Tick();
  // A retry that fails again is not logged a second time.
  EXPECT_EQ(1, told(forward + " not delivered; tried again at every import check"));
  EXPECT_TRUE(Mailbox("bert").empty());

  for (const char* alias : {"bert", "carl"}) fs::remove(home_ + "/spool/Outgoing/" + alias);
  // Several ticks give the retry checks a chance to run after the blockers are gone.
  for (int tick = 0; tick < 4; ++tick) importer_.Tick();
  // The marker stays at 77, which shows the mails went out through retries and not through a
  // re-read of the journal.
  EXPECT_EQ(77, Settings().recordCount.load()) << "no full pass ran";
  EXPECT_EQ(1u, Mailbox("bert").size());
  EXPECT_EQ(1u, Mailbox("carl").size());
  EXPECT_EQ(1u, Mailbox("anna").size()) << "anna had hers already";
  EXPECT_EQ(0, queue_.Count());
  EXPECT_EQ(1, told(forward + " delivered on a later try"));
  EXPECT_EQ(1, told(notice + " delivered on a later try"));

  // Nothing is owed any more: a forced pass sends nothing again.
  importer_.ImportPass(1);
  EXPECT_EQ(1u, Mailbox("bert").size());
  EXPECT_EQ(1u, Mailbox("carl").size());
}

TEST_F(FaxImport, AfterARestartTheFirstCheckSendsWhatIsStillOwed) {
  fs::create_directories(home_ + "/spool/Outgoing");
  // The second user's mailbox is blocked so its forward is still owed when this importer is
  // replaced.
  ASSERT_FALSE(sys::WriteFileAtomically(home_ + "/spool/Outgoing/bert", "in the way"));
  Append(Record("in.pdf", "a", "15:50:00"));
  importer_.ImportPass(0);
  ASSERT_TRUE(Mailbox("bert").empty());
  fs::remove(home_ + "/spool/Outgoing/bert");

  // A new gateway on the same settings and the same unchanged journal.
  VOdediVuraza restarted(Settings(), {[this](const std::string& line) { activity_.push_back(line); },
                                      [](const std::string&) {}});
  restarted.SetSession(session_);
  restarted.SetComputerName("host");
  Settings().importSeconds = 0;
  restarted.SetCountdown(-1);
  // With the countdown at -1 and zero seconds, the first Tick is an import check.
  restarted.Tick();
  EXPECT_EQ(1u, Mailbox("bert").size());
  // The first user already had the fax and does not get it again.
  EXPECT_EQ(1u, Mailbox("anna").size());
  // The session is dropped here, just as TearDown does for importer_, so this importer holds no
  // store reference when MAPI is shut down.
  restarted.SetSession({});
}

TEST_F(FaxImport, MessagesChangedBehindTheGatewaysBackAreSeenByTheNextPass) {
  Append(Record("out.pdf", "2", "15:25:00"));
  Append(Record("in.pdf", "a", "15:26:00"));
  importer_.ImportPass(1);
  importer_.ImportPass(1);  // reads the tables as the first pass left them
  ASSERT_EQ(1u, Contents(true).size());
  ASSERT_EQ(1u, Contents(false).size());
  // Kept to show that the next pass writes the journal's subject back over the hand edit.
  const std::string keptSubject = Contents(true)[0].subject;

  // Another program on the store: the sent fax's subject edited, the
  // received one deleted.
  session_ = MapiSession();
  importer_.SetSession({});
  MAPIUninitialize();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    MAPIInitialize(nullptr);
    IMAPISession* raw = nullptr;
    if (MAPILogonEx(0, nullptr, "", MAPI_USE_DEFAULT, &raw) != S_OK) ::_exit(2);
    MapiSession other(raw);
    // A MAPI failure in the child becomes exit code 3, so the parent's exit-status assertion
    // reports it.
    try {
      for (bool send : {true, false}) {
        std::string id = (send ? Settings().sendFolderEntryId : Settings().receiveFolderEntryId).Get();
        IMAPIFolderPtr folder = other.OpenFolderById(EntryId(id.data(), static_cast<ULONG>(id.size())));
        EntryId message(folder.ContentsTable().QueryAll({PR_ENTRYID}).Cell(0, 0));
        if (send) {
          CGenMapiPropPtr edited = folder.OpenEntry(message);
          edited.SetStrProp(PR_SUBJECT, "edited by hand");
          edited.SaveProps();
        } else {
          folder.DeleteMessage(message);
        }
      }
    } catch (const CMAPIException&) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  MAPIInitialize(nullptr);
  IMAPISession* raw = nullptr;
  ASSERT_EQ(S_OK, MAPILogonEx(0, nullptr, "", MAPI_USE_DEFAULT, &raw));
  session_ = MapiSession(raw);
  importer_.SetSession(session_);
  // Reading through the new session confirms the child's edit and deletion reached the store
  // before the pass runs.
  ASSERT_EQ("edited by hand", Contents(true)[0].subject);
  ASSERT_TRUE(Contents(false).empty());

  importer_.ImportPass(1);
  auto send = Contents(true), receive = Contents(false);
  ASSERT_EQ(1u, send.size());
  EXPECT_EQ(keptSubject, send[0].subject) << "the journal's subject is written back";
  // The deleted message is recreated from its journal record, which is still live.
  ASSERT_EQ(1u, receive.size()) << "the deleted received fax is filed again";
  EXPECT_TRUE(EndsWith(receive[0].subject, "Empfangen"));
}

TEST_F(FaxImport, TwoRecordsWithOneKeyMakeOneMessage) {
  // The fax program wrote the record twice (same file, same start time).
  Append(Record("twice.pdf", "a", "15:30:00"));
  Append(Record("twice.pdf", "a", "15:30:00"));
  importer_.ImportPass(1);
  EXPECT_EQ(1u, Contents(false).size());
  // The duplicate row does not cause a second forward either.
  EXPECT_EQ(1u, Mailbox("anna").size());
}

TEST_F(FaxImport, JournalValuesCannotAddHeadersToANotice) {
  auto values = Record("evil.pdf", "a", "15:45:00");
  // CR LF plus a header line are put into the remote number, which appears in the subject
  // template.
  values["RUFNUMMER"] = "040#1\r\nBcc: evil@example.com";
  Append(values);
  importer_.ImportPass(1);
  auto mails = Mailbox("anna");
  ASSERT_EQ(1u, mails.size());
  // The header block ends at the first blank line.
  std::string headers = mails[0].substr(0, mails[0].find("\r\n\r\n"));
  EXPECT_EQ(std::string::npos, headers.find("\nBcc:")) << headers;
  // The CR and LF each turned into a space, giving two spaces. The # in the value is kept as text
  // and not expanded again.
  EXPECT_NE(std::string::npos, headers.find("Subject: Fax from 040#1  Bcc: evil@example.com")) << headers;
}

TEST_F(FaxImport, AJournalWrittenDuringPassesGivesEachRecordOneMessage) {
  constexpr int kRecords = 30;
  std::vector<import::DbfWriter::Values> records;
  for (int i = 0; i < kRecords; ++i) {
    char start[16];
    // The start time is built from i as 18:MM:SS, e.g. i = 29 gives 18:00:29, so all thirty keys
    // differ.
    std::snprintf(start, sizeof start, "18:%02d:%02d", i / 60, i % 60);
    records.push_back(Record("r" + std::to_string(i) + ".pdf", "a", start));
  }
  std::atomic<bool> done{false};
  // The writer thread appends while passes keep reading, so some passes see a partly written
  // journal.
  std::thread writer([&] {
    for (const auto& values : records) Append(values);
    done = true;
  });
  while (!done) importer_.ImportPass(1);
  writer.join();
  // One last pass after join picks up records appended after the loop's final pass.
  importer_.ImportPass(1);
  auto receive = Contents(false);
  std::set<std::string> keys;
  for (const StoredFax& fax : receive) keys.insert(fax.key);
  EXPECT_EQ(static_cast<std::size_t>(kRecords), receive.size());
  // The key set has as many entries as the messages only if no record was filed twice.
  EXPECT_EQ(receive.size(), keys.size()) << "no record filed twice";
  EXPECT_EQ(static_cast<std::size_t>(kRecords), Mailbox("anna").size()) << "each fax forwarded once";
}

TEST_F(FaxImport, AContactNamesTheRemoteParty) {
  IMsgStorePtr store = session_.OpenDefaultStore();
  IMAPIFolderPtr contacts = store.GetIPMRoot().CreateFolder("Kontakte", OPEN_IF_EXISTS);
  // The container class marks the folder as one the importer searches for contact numbers.
  contacts.SetStrProp(PR_CONTAINER_CLASS, "IPF.Contact");
  contacts.SaveProps();
  CGenMapiPropPtr hans = contacts.CreateMessage();
  hans.SetStrProp(PR_DISPLAY_NAME, "Hans Muster");
  // The stored number carries country code, city code and punctuation. Matching it to the bare
  // remote number 1234 is what names the sender.
  hans.SetStrProp(PROP_TAG(PT_STRING8, 0x3A24), "+49 (40) 1234");
  hans.SaveProps();
  // A folder of another class is no address book.
  IMAPIFolderPtr notes = store.GetIPMRoot().CreateFolder("Notizen", OPEN_IF_EXISTS);
  CGenMapiPropPtr other = notes.CreateMessage();
  other.SetStrProp(PR_DISPLAY_NAME, "Not A Contact");
  other.SetStrProp(PROP_TAG(PT_STRING8, 0x3A24), "+49 40 5678");
  other.SaveProps();

  struct Case { const char* number; const char* name; } cases[] = {
      {"1234", "Hans Muster"},
      {"5678", "5678"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    auto values = Record("c" + std::to_string(n) + ".pdf", "2", "19:00:0" + std::to_string(n));
    // Only the remote number changes per case, and the start time keeps the keys apart.
    values["RUFNUMMER"] = c.number;
    Append(values);
    importer_.ImportPass(1);
    IMAPIFolderPtr send = Folder(true);
    ULONG key = send.GetIDFromName(PS_PUBLIC_STRINGS, "FritzRecordNr", PT_STRING8);
    MapiRowSet rows = send.ContentsTable().QueryAll({PR_ENTRYID, key});
    // Messages of earlier cases remain in the folder, so the row is found by its key in column 1.
    int row = rows.FindRow(1, "host_" + values["DATEI"] + "_" + values["FAXSTART"]);
    ASSERT_GE(row, 0);
    CGenMapiPropPtr message = send.OpenEntry(EntryId(rows.Cell(row, 0)));
    // With no matching contact, the sender name falls back to the number itself.
    EXPECT_EQ(c.name, message.GetStrProp(PR_SENDER_NAME));
    ++n;
  }
}

TEST_F(FaxImport, TheTifSiblingIsAttachedToo) {
  auto values = Record("pic.pdf", "a", "16:00:00");
  // A .tif with the same stem as the document is picked up as a second attachment.
  ASSERT_FALSE(sys::WriteFileAtomically(home_ + "/fax/pic.tif", "II*"));
  Append(values);
  importer_.ImportPass(1);
  auto receive = Contents(false);
  ASSERT_EQ(1u, receive.size());
  EXPECT_EQ(2, receive[0].attachments);
}

TEST_F(FaxImport, AMissingDocumentStillMakesTheMessage) {
  auto values = Record("lost.pdf", "2", "16:30:00");
  // The record still names the file after it is removed, so the message is made with no
  // attachment.
  fs::remove(home_ + "/fax/lost.pdf");
  Append(values);
  importer_.ImportPass(1);
  auto send = Contents(true);
  ASSERT_EQ(1u, send.size());
  EXPECT_EQ(0, send[0].attachments);
}

TEST_F(FaxImport, AnUnchangedJournalIsOnlyImportedWhenForced) {
  Append(Record("one.pdf", "2", "17:00:00"));
  // The first unforced pass imports because the stored change time is still zero.
  importer_.ImportPass(0);
  ASSERT_EQ(1u, Contents(true).size());
  // Same change time: an unforced pass does not even look at the records.
  Settings().recordCount = 77;
  importer_.ImportPass(0);
  EXPECT_EQ(77, Settings().recordCount.load());
  importer_.ImportPass(1);
  // A forced pass reads the journal and resets the count to its one record.
  EXPECT_EQ(1, Settings().recordCount.load());
}

TEST_F(FaxImport, AJournalThatCannotBeOpenedIsReportedOnceUntilItOpens) {
  // The missing path is reported with the German activity text. Only exact matches are counted.
  const std::string missing = "Datei " + home_ + "/nowhere/FritzFax.dbf kann nicht geöffnet werden";
  auto told = [&] { return std::count(activity_.begin(), activity_.end(), missing); };
  Settings().journalPath.Set(home_ + "/nowhere/FritzFax.dbf");
  // The second failing pass in a row adds no new line.
  importer_.ImportPass(1);
  importer_.ImportPass(1);
  EXPECT_EQ(1, told());
  // Once it opened, a later failure is news again.
  Settings().journalPath.Set(home_ + "/fax/FritzFax.dbf");
  // A successful open resets the report, so the next failure is logged again.
  importer_.ImportPass(1);
  Settings().journalPath.Set(home_ + "/nowhere/FritzFax.dbf");
  importer_.ImportPass(1);
  EXPECT_EQ(2, told());
}

TEST_F(FaxImport, FirstPassMakesTheFaxFoldersByLanguage) {
  struct Case { const char* language; const char* receive; const char* send; } cases[] = {
      {"de", "Eingang", "Ausgang"},
      {"en", "Incomming", "Outgoing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    // Clearing the ids makes EnsureFaxFolders create new folders named for the current language.
    for (SettingText* id : {&Settings().receiveFolderEntryId, &Settings().sendFolderEntryId}) id->Set("");
    importer_.SetLanguage(c.language);
    ASSERT_TRUE(importer_.EnsureFaxFolders());
    EXPECT_EQ(c.receive, Folder(false).GetStrProp(PR_DISPLAY_NAME));
    EXPECT_EQ(c.send, Folder(true).GetStrProp(PR_DISPLAY_NAME));
    // The receive folder's display name is also stored in the settings.
    EXPECT_EQ(c.receive, Settings().receiveFolderName.Get());
  }
}

TEST_F(FaxImport, CountdownSequences) {
  // With 3 seconds, ticks show 2, 1, 0 and -1 and then check. With 0 seconds, every second tick is
  // a check.
  struct Case { int seconds; int start; std::vector<std::string> shown; } cases[] = {
      {3, 3, {"Import in 2 Seconds", "Import in 1 Seconds", "Import in 0 Seconds", "Import in -1 Seconds",
              "Checking for Import"}},
      {0, 0, {"Import in -1 Seconds", "Checking for Import", "Import in -1 Seconds", "Checking for Import"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    Settings().importSeconds = c.seconds;
    importer_.SetCountdown(c.start);
    status_.clear();
    for (std::size_t i = 0; i < c.shown.size(); ++i) importer_.Tick();
    // A pass clears the status line at its end; keep only what ticks showed.
    std::vector<std::string> shown;
    for (const std::string& s : status_)
      if (!s.empty() && s.find(" von ") == std::string::npos) shown.push_back(s);
    EXPECT_EQ(c.shown, shown);
    // After each check the countdown is set back to importSeconds.
    EXPECT_EQ(c.seconds, importer_.Countdown()) << "after a pass the countdown starts again";
  }
}

TEST(FaxRecordText, MsnForms) {
  // With +49 and city code 40, the own number matches in bare, 0-prefixed or +49-prefixed form,
  // and the MSN is trimmed of spaces. A longer number, a country code without the plus, or an
  // empty MSN does not match.
  struct Case { const char* myNumber; const char* msn; bool match; } cases[] = {
      {"123", "123", true},
      {"040123", "123", true},
      {"+4940123", "123", true},
      {"+4940123", " 123 ", true},
      {"0401234", "123", false},
      {"4940123", "123", false},
      {"", "", false},
      {"040", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.myNumber) + " / " + c.msn);
    EXPECT_EQ(c.match, import::MsnMatches(c.myNumber, c.msn, "+49", "40"));
  }
}

TEST(FaxRecordText, StatusTextsAndDirection) {
  // Letter codes are receive direction and digit codes send direction. An unknown code becomes
  // "Status <code>" and keeps the direction of its kind, so 7 is send and x is receive.
  struct Case { const char* status; const char* text; bool send; } cases[] = {
      {"a", "Empfangen", false}, {"b", "Gesehen", false}, {"1", "Senden", true},
      {"2", "Versandt", true},   {"9", "Abgebrochen", true}, {"7", "Status 7", true},
      {"x", "Status x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(c.text, import::FaxStatusText(c.status));
    EXPECT_EQ(c.send, import::IsSendDirection(c.status));
  }
}

TEST(FaxRecordText, RecordKeyCutsTheComputerName) {
  EXPECT_EQ("pc_/f/a.pdf_10:00:00", import::FaxRecordKey("pc", "/f/a.pdf", "10:00:00"));
  // The computer name is cut to 128 characters before the underscores and the other parts.
  EXPECT_EQ(std::string(128, 'n') + "_d_s", import::FaxRecordKey(std::string(200, 'n'), "d", "s"));
}

// With TZ set to UTC and tzset called, local time equals UTC, so the expected value does not
// depend on the machine.
TEST(FaxRecordText, FaxTimeIsLocalTime) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // 2026-12-13 10:00:00 UTC
  EXPECT_EQ(116444736000000000ULL + 1797156000ULL * 10000000ULL, import::FaxFileTime("13.12.2026", "10:00:00"));
  // An empty date gives 0, whatever the time.
  EXPECT_EQ(0u, import::FaxFileTime("", "10:00:00"));
}

}  // namespace
