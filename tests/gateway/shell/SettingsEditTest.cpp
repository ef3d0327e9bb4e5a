// The settings editor against real hive files in a temporary home: each
// field's checks with the reason it gives, all-or-nothing changes, the
// extension list's "." rule, fax users with passwords that never come back,
// a save that fails, and what a restarted gateway reads back.
#include <fstream>
#include <sys/socket.h>
#include <netinet/in.h>

#include <functional>

#include "gateway/shell/GatewaySettings.h"
#include "gateway/shell/ProgramDirectory.h"
#include "gateway/shell/SettingsEdit.h"
#include "gateway/shell/TextTable.h"
#include "platform/registry/RegistryKey.h"
#include "platform/registry/RegistryTestSupport.h"

namespace shell {
namespace {

namespace fs = std::filesystem;

// A port where nothing listens, so loading probes no mail server.
int ClosedPort() {
  // The socket is bound to port 0 on loopback, so the kernel picks a free port; getsockname reads
  // which one, and closing the socket leaves that port with nothing listening.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  // sin_port is held in network byte order, so ntohs turns it into the plain port number the probe
  // takes.
  return ntohs(address.sin_port);
}

// Each test runs in a temporary home (home_) whose hive file HiveFilePath names; SetUp adds a
// journal file and stands in for the machine with two printers, two cover pages and a viewer that
// tests switch through quickView_.
class SettingsEdit : public RegistryHome {
 protected:
  void SetUp() override {
    RegistryHome::SetUp();
    ::unsetenv("PELL_PRINTERS_DIR");
    ::unsetenv("PELL_RESOURCES_DIR");
    // journal_ is a real file with any content, so a DirectoryName pointing at it passes the
    // existence check.
    journal_ = home_ + "/FritzFax.dbf";
    std::ofstream(journal_) << "journal";
    // Printer names match with case: "Laser" is taken and "laser" is refused in the table test.
    environment_.printers = [] { return std::vector<std::string>{"FRITZfax", "Laser"}; };
    // The lambda reads quickView_ at each call, so a test that sets it after building the editor
    // changes what the next Apply sees.
    environment_.quickViewAvailable = [this] { return quickView_; };
    // "Deckblatt" is a cover page fax-user changes choose below; "Nope" is not in this list and is
    // refused.
    environment_.coverPages = [] { return std::vector<std::string>{"fax", "Deckblatt"}; };
  }

  // What a restarted gateway reads.
  std::unique_ptr<GatewaySettings> Reloaded() {
    // A new record loaded from the hive, apart from settings_, so it shows only what was saved.
    auto settings = std::make_unique<GatewaySettings>();
    // Both mail ports are freshly closed, so Load's probe reaches no server.
    SettingsProbe probe{ClosedPort(), ClosedPort(), 200, false};
    settings->Load(probe);
    return settings;
  }

  // Show returns an optional, and this dereferences it, so it is only for names Show knows.
  std::string Shown(const SettingsEditor& editor, const std::string& name) { return editor.Show(name)->value; }

  // The record the editor under test changes; tests compare it with Reloaded() to tell memory from
  // what was saved.
  GatewaySettings settings_;
  EditEnvironment environment_;
  // False by default, so QuickViewPlus=1 is refused in the table test.
  bool quickView_ = false;
  std::string journal_;
};

// One row of the table test: the name as typed, the value, the expected reason's text key or empty
// for acceptance, and the canonical field when the typed name differs in case.
struct ValueCase {
  const char* name;
  std::string value;
  const char* refusal;  // text key, or "" when the value is taken
  const char* field = nullptr;  // where the reason shows, when not `name`
};

TEST_F(SettingsEdit, EachFieldTakesWhatItCanUseAndNamesTheReasonOtherwise) {
  const ValueCase cases[] = {
      {"ProxySMTP", "2525", ""},
      {"proxysmtp", "2526", "", "ProxySMTP"},  // names compare without case, as in the registry
      {"ProxySMTP", "1", ""},
      {"ProxySMTP", "65535", ""},
      {"ProxySMTP", "0", "refuse.port"},
      {"ProxySMTP", "65536", "refuse.port"},
      {"PortPOP3", "-110", "refuse.port"},
      {"ProxyPOP3", "11O", "refuse.number"},
      {"ProxyPOP3", "110 ", "refuse.number"},
      {"ProxyPOP3", "", "refuse.number"},
      {"ProxyPOP3", "99999999999", "refuse.number"},
      {"ProxySMTPS", "0", ""},
      {"ProxySMTPS", "70000", "refuse.optionalPort"},
      {"CountryCode", "+49", ""},
      {"CountryCode", "+1", ""},
      {"CountryCode", "49", "refuse.countryCode"},
      {"CountryCode", "+4912", "refuse.countryCode"},
      {"CountryCode", "+", "refuse.countryCode"},
      {"CityCode", "40", ""},
      {"CityCode", "040", "refuse.cityCode"},
      {"CityCode", "4O", "refuse.cityCode"},
      {"CityCode", "", "refuse.cityCode"},
      {"FaxSpoolTime", "1", ""},
      {"FaxSpoolTime", "0", "refuse.positive"},
      {"Seconds", "0", ""},
      {"Seconds", "-5", "refuse.negative"},
      {"UseProxy", "2", "refuse.flag"},
      {"QuickViewPlus", "1", "refuse.quickView"},  // the viewer is not installed here
      {"QuickViewPlus", "0", ""},
      {"PrinterName", "Laser", ""},
      {"PrinterName", "laser", "refuse.printer"},
      {"PrinterName", "", "refuse.printer"},
      {"DirectoryName", "/nonexistent/FritzFax.dbf", "refuse.journal"},
      {"DirectoryName", "/tmp", "refuse.journal"},
      {"DirectoryName", "", ""},
      {"POP3Security", "tls", ""},
      {"POP3Security", "ssl", "refuse.security"},
      {"AllowedNetworks", "192.168.1.0/24", ""},
      {"AllowedNetworks", "192.168.1.0/33", "refuse.network"},
      {"MailCAFile", "/nonexistent.pem", "refuse.file"},
      {"ReceiveFolderEntryID", "00a1FF", ""},
      {"ReceiveFolderEntryID", "0A1", "refuse.hex"},
      {"SMTPSender", "fax@example.org\r\nBcc: x@y", "refuse.oneLine"},
      {"ChangeFritzHigh", "5", "refuse.readOnly"},
      {"NoSuchSetting", "1", "refuse.unknownSetting"},
  };
  // One editor applies every row in order, so accepted rows change what later rows compare
  // against; ProxySMTP goes 2525, 2526, 1, 65535, and the refused rows after that must leave
  // 65535.
  SettingsEditor editor(settings_, environment_);
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    // The canonical name: for the row typed "proxysmtp" this is "ProxySMTP", where both the value
    // and the refusal appear.
    std::string field = c.field ? c.field : c.name;
    // Taken before Apply; it is empty for NoSuchSetting because Show finds nothing, and then the
    // unchanged-record check is skipped.
    std::optional<SettingValue> before = editor.Show(field);
    // Apply takes named values and an optional extension list; std::nullopt leaves the extension
    // list as it is.
    EditOutcome outcome = editor.Apply({{{c.name, c.value}}, std::nullopt});
    if (std::string(c.refusal).empty()) {
      // The message is the first refusal's reason, so a wrongly refused value names why.
      ASSERT_TRUE(outcome.Accepted()) << outcome.refusals.front().reason;
      // Each accepted change is written to the hive at once.
      EXPECT_TRUE(outcome.saved);
      std::string expected = c.value;
      // "00a1FF" is stored as bytes and shown in upper case; "0A1", with an odd number of digits,
      // is refused.
      if (field == "ReceiveFolderEntryID") expected = "00A1FF";  // kept as bytes, shown upper case
      EXPECT_EQ(expected, Shown(editor, field));
    } else {
      // Exactly one refusal, filed under the canonical field rather than the typed name.
      ASSERT_EQ(1u, outcome.refusals.size());
      EXPECT_EQ(c.refusal, outcome.refusals[0].reason);
      EXPECT_EQ(field, outcome.refusals[0].field);
      if (before) {
        EXPECT_EQ(before->value, Shown(editor, field)) << "a refused value changed the record";
      }
    }
  }
}

TEST_F(SettingsEdit, ValuesThatDependOnTheMachineAndOnEachOther) {
  SettingsEditor editor(settings_, environment_);
  // Accepted because journal_ exists on disk.
  EXPECT_TRUE(editor.Apply({{{"DirectoryName", journal_}}, std::nullopt}).Accepted());
  quickView_ = true;
  // Passes only now that the environment reports the viewer; the same value was refused in the
  // table test.
  EXPECT_TRUE(editor.Apply({{{"QuickViewPlus", "1"}}, std::nullopt}).Accepted());

  // A printer or file that went away since it was chosen does not block a
  // page sent back unchanged; choosing it anew does.
  settings_.printerName.Set("Gone");
  // "Gone" equals the stored value, so it is not checked against the printer list even though no
  // such printer exists.
  EXPECT_TRUE(editor.Apply({{{"PrinterName", "Gone"}, {"CountryCode", "+43"}}, std::nullopt}).Accepted());
  EXPECT_TRUE(editor.Apply({{{"PrinterName", "Laser"}}, std::nullopt}).Accepted());
  // After "Laser" is stored, "Gone" is a new choice and is checked, so it is refused.
  EXPECT_EQ("refuse.printer", editor.Apply({{{"PrinterName", "Gone"}}, std::nullopt}).refusals.at(0).reason);
  std::filesystem::remove(journal_);
  // The journal file is gone, yet the unchanged path is still taken, as with the printer.
  EXPECT_TRUE(editor.Apply({{{"DirectoryName", journal_}}, std::nullopt}).Accepted());

  // Both listeners on one port, reported beside the POP3 port.
  EditOutcome same = editor.Apply({{{"ProxySMTP", "2500"}, {"ProxyPOP3", "2500"}}, std::nullopt});
  // Two fields clash here but only one refusal comes back, on ProxyPOP3, carrying the value 2500
  // for the message.
  ASSERT_EQ(1u, same.refusals.size());
  EXPECT_EQ((EditRefusal{"ProxyPOP3", "refuse.samePort", "2500"}), same.refusals[0]);
  const std::string certificate = home_ + "/gateway.pem";
  std::ofstream(certificate) << "certificate";
  // A certificate set on its own is refused as one half of a pair.
  EditOutcome half = editor.Apply({{{"TlsCertificate", certificate}}, std::nullopt});
  ASSERT_EQ(1u, half.refusals.size());
  EXPECT_EQ("refuse.tlsPair", half.refusals[0].reason);
}

TEST_F(SettingsEdit, AChangeWithOneBadValueTakesNoneOfIt) {
  SettingsEditor editor(settings_, environment_);
  // Three values and an extension list in one change; only 70000 is out of the port range.
  EditOutcome outcome = editor.Apply({{{"CountryCode", "+43"}, {"ProxySMTP", "70000"}, {"CityCode", "1"}},
                                      std::vector<ExtensionRow>{{"txt", ""}}});
  // Only the bad field is reported, though the other values were valid.
  ASSERT_EQ(1u, outcome.refusals.size());
  EXPECT_EQ("ProxySMTP", outcome.refusals[0].field);
  // Every part stays at what a new GatewaySettings holds: +49, 40, port 20025 and no extensions.
  EXPECT_EQ("+49", settings_.countryCode.Get());
  EXPECT_EQ("40", settings_.cityCode.Get());
  EXPECT_EQ(20025, settings_.proxySmtp.load());
  EXPECT_TRUE(settings_.extensions.Get().empty());
  // The hive file is not even created.
  EXPECT_FALSE(fs::exists(HiveFilePath())) << "a refused change was saved";

  // Checking a field as it is entered gives the same reasons and keeps the record.
  EXPECT_EQ(outcome.refusals, editor.Check({{{"CountryCode", "+43"}, {"ProxySMTP", "70000"}}, std::nullopt}));
  EXPECT_TRUE(editor.Check({{{"CountryCode", "+43"}}, std::nullopt}).empty());
  EXPECT_EQ("+49", settings_.countryCode.Get());
  EXPECT_FALSE(fs::exists(HiveFilePath()));
}

TEST_F(SettingsEdit, ExtensionEntriesKeepTheLeadingDotRuleAndTheirColon) {
  struct Case {
    std::string entry;
    ExtensionRow row;
  };
  // Stored entries read "extension:prefix"; only the first ":" splits, and an entry without one
  // gets an empty prefix.
  const Case split[] = {
      {".pdf:", {".pdf", ""}},
      {".doc:Microsoft Word - %s", {".doc", "Microsoft Word - %s"}},
      {".htm:%s: page", {".htm", "%s: page"}},  // only the first ":" splits
      {".txt", {".txt", ""}},
  };
  for (const Case& c : split) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(c.row, SplitExtensionEntry(c.entry));
  }
  // A round trip keeps the trailing ":" of an empty prefix, so ".pdf:" is not written back as
  // ".pdf".
  EXPECT_EQ(".pdf:", JoinExtensionEntry(SplitExtensionEntry(".pdf:")));

  SettingsEditor editor(settings_, environment_);
  // Rows without a leading dot get one, the order is kept, and each entry is joined with ":" even
  // when its prefix is empty.
  ASSERT_TRUE(editor.Apply({{}, std::vector<ExtensionRow>{{"doc", "Word - %s"}, {".pdf", ""}, {"odt", "%s - Writer"}}})
                  .Accepted());
  EXPECT_EQ((std::vector<std::string>{".doc:Word - %s", ".pdf:", ".odt:%s - Writer"}), settings_.extensions.Get());
  // The reloaded list matches, so entries are saved in the same joined form.
  EXPECT_EQ((std::vector<std::string>{".doc:Word - %s", ".pdf:", ".odt:%s - Writer"}),
            Reloaded()->extensions.Get());

  // Refused lists: empty extension, a dot alone, a colon or space in the extension, a line break
  // in the prefix, and ".doc" with "DOC", which clash once the dot is added and case is ignored.
  const std::vector<ExtensionRow> refused[] = {
      {{"", "x"}}, {{".", ""}}, {{"d:oc", ""}}, {{"do c", ""}}, {{"doc", "a\nb"}}, {{".doc", ""}, {"DOC", ""}},
  };
  for (const std::vector<ExtensionRow>& rows : refused) {
    // The last row is the faulty one in each list, so the trace shows it.
    SCOPED_TRACE(rows.back().extension + "|" + rows.back().prefix);
    EditOutcome outcome = editor.Apply({{}, rows});
    ASSERT_EQ(1u, outcome.refusals.size());
    // Every fault in the extension rows is filed under the one field "Extensions".
    EXPECT_EQ("Extensions", outcome.refusals[0].field);
  }
  // Each refused list left the three entries accepted above.
  EXPECT_EQ(3u, settings_.extensions.Get().size());
}

TEST_F(SettingsEdit, EverythingChangedIsThereAfterARestart) {
  SettingsEditor editor(settings_, environment_);
  // One Apply covers values, the printer, the journal path, a password and a template file named
  // by its file name.
  EditOutcome outcome = editor.Apply({{{"CountryCode", "+43"},
                                       {"CityCode", "1"},
                                       {"ProxySMTP", "2525"},
                                       {"PrinterName", "Laser"},
                                       {"DirectoryName", journal_},
                                       {"POP3Password", "pop secret"},
                                       {"mail_received.txt", "Fax from #RUFNUMMER#\n\n#PAGES# pages\n"}},
                                      std::nullopt});
  ASSERT_TRUE(outcome.Accepted());
  ASSERT_TRUE(outcome.saved);

  std::unique_ptr<GatewaySettings> after = Reloaded();
  EXPECT_EQ("+43", after->countryCode.Get());
  EXPECT_EQ("1", after->cityCode.Get());
  EXPECT_EQ(2525, after->proxySmtp.load());
  EXPECT_EQ("Laser", after->printerName.Get());
  EXPECT_EQ(journal_, after->journalPath.Get());
  // The password is readable to the gateway after a restart, though Show never returns it (next
  // test).
  EXPECT_EQ("pop secret", after->pop3Password.Get());
  // The template files are CR LF like the shipped ones, whatever the browser sent.
  EXPECT_EQ("Fax from #RUFNUMMER#\r\n\r\n#PAGES# pages\r\n", after->templateReceived.Get());
}

TEST_F(SettingsEdit, PasswordsAreShownOnlyAsSetOrNotSet) {
  SettingsEditor editor(settings_, environment_);
  ASSERT_TRUE(editor.Apply({{{"SMTPPassword", "smtp secret"}}, std::nullopt}).Accepted());
  // The fields are email, msn, frontPage, alias, password and viaExternalServer, the names the
  // refusals below use.
  ASSERT_TRUE(editor.AddFaxUser({"anna@example.org", "4711", "fax", "anna", "user secret", 0}).Accepted());
  // Show without a name lists every setting; no listed value may hold the text of either password.
  for (const SettingValue& value : editor.Show()) {
    EXPECT_EQ(std::string::npos, value.value.find("secret")) << value.name;
  }
  // Secret settings report only whether they are set; POP3Password was never set here.
  EXPECT_TRUE(editor.Show("SMTPPassword")->secret);
  EXPECT_TRUE(editor.Show("SMTPPassword")->isSet);
  EXPECT_FALSE(editor.Show("POP3Password")->isSet);
  ASSERT_EQ(1u, editor.FaxUsers().size());
  EXPECT_TRUE(editor.FaxUsers()[0].passwordSet);
  // Nor does the stored list show them: it is enciphered.
  std::ifstream hive(HiveFilePath(), std::ios::binary);
  std::string stored((std::istreambuf_iterator<char>(hive)), std::istreambuf_iterator<char>());
  EXPECT_EQ(std::string::npos, stored.find("user secret"));
  EXPECT_EQ(std::string::npos, stored.find("anna@example.org"));
}

TEST_F(SettingsEdit, FaxUsersAreAddedChangedAndRemovedAndSurviveARestart) {
  SettingsEditor editor(settings_, environment_);
  ASSERT_TRUE(editor.AddFaxUser({"anna@example.org", "4711", "fax", "anna", "first", 0}).Accepted());
  // No alias, so no password is needed.
  ASSERT_TRUE(editor.AddFaxUser({"bert@example.org", "", "", "", std::nullopt, 1}).Accepted());
  // Differs from anna only in case and still becomes its own row: three rows, two distinct
  // addresses, since the count ignores case.
  ASSERT_TRUE(editor.AddFaxUser({"Anna@example.org", "4712", "", "", std::nullopt, 0}).Accepted());
  EXPECT_EQ(2u, DistinctAddressCount(editor.FaxUsers()));

  // A change without a typed password keeps the stored one.
  ASSERT_TRUE(editor.ChangeFaxUser(0, "anna@example.org", {"anna@example.org", "4713", "Deckblatt", "anna", std::nullopt, 1})
                  .Accepted());
  std::string password;
  // Looked up by alias; "first" is kept because the change above typed no password.
  ASSERT_TRUE(settings_.LookupPassword("anna", password));
  EXPECT_EQ("first", password);
  ASSERT_TRUE(editor.ChangeFaxUser(0, "anna@example.org", {"anna@example.org", "4713", "Deckblatt", "anna", "second", 1})
                  .Accepted());
  ASSERT_TRUE(editor.RemoveFaxUser(1, "bert@example.org").Accepted());

  std::unique_ptr<GatewaySettings> after = Reloaded();
  std::vector<FaxUserRecord> users = after->FaxUserRecords();
  ASSERT_EQ(2u, users.size());
  EXPECT_EQ((FaxUserRecord{"anna@example.org", "4713", "Deckblatt", "anna", "second", 1}), users[0]);
  // A user who never had a password reads back as "".
  EXPECT_EQ((FaxUserRecord{"Anna@example.org", "4712", "", "", "", 0}), users[1]);
  SettingsEditor restarted(*after, environment_);
  // FindFaxUser matches an alias or an e-mail and returns the row index; for a removed user it
  // returns nothing.
  EXPECT_EQ(0u, restarted.FindFaxUser("anna"));
  EXPECT_EQ(0u, restarted.FindFaxUser("ANNA@example.org"));  // e-mail without case
  EXPECT_FALSE(restarted.FindFaxUser("bert@example.org"));
}

// A page's record was loaded; then another program (pellreg, an editor, a
// second pellgate --users) changed something else. Saving the page must
// leave that change as it is.
TEST_F(SettingsEdit, ASaveWritesOnlyWhatItChangesAndKeepsWhatChangedBehindIt) {
  // Writes one string straight into the registry key, as a separate tool would, with no
  // GatewaySettings involved.
  auto setValue = [](const char* name, const std::string& text) {
    reg::RegistryKey key;
    ASSERT_EQ(reg::Status::kOk, reg::RegistryKey::Create(reg::Hive::kCurrentUser, "Software\\Harlund\\Pellgate", key));
    ASSERT_EQ(reg::Status::kOk, key.SetString(name, text));
  };
  // What another program does through its own record.
  auto elsewhere = [this](const std::function<EditOutcome(SettingsEditor&)>& edit) {
    std::unique_ptr<GatewaySettings> other = Reloaded();
    SettingsEditor editor(*other, environment_);
    ASSERT_TRUE(edit(editor).saved);
  };
  // No alias and no password, so it needs neither.
  const FaxUserEdit bert{"bert@example.org", "", "", "", std::nullopt, 0};
  struct Case {
    const char* name;
    // The other fields: behind runs after the page is loaded, save runs on the page's stale
    // record, and expect checks a fresh load.
    bool bertStored;  // besides anna, before the page is loaded
    std::function<void()> behind;
    std::function<EditOutcome(SettingsEditor&)> save;
    std::function<void(const GatewaySettings&)> expect;
  };
  const Case cases[] = {
      {"a value set with pellreg, the page saves another", false,
       [&] { setValue("CityCode", "30"); },
       [](SettingsEditor& e) { return e.Apply({{{"FaxSpoolTime", "20"}}, std::nullopt}); },
       [](const GatewaySettings& s) {
         EXPECT_EQ("30", s.cityCode.Get());
         EXPECT_EQ(20, s.faxSpoolTime.load());
       }},
      {"a template edited on disk, the page saves a value", false,
       [] { std::ofstream(ProgramDirectory() + "/mail_success.txt") << "edited by hand\r\n"; },
       [](SettingsEditor& e) { return e.Apply({{{"CityCode", "89"}}, std::nullopt}); },
       [](const GatewaySettings& s) {
         EXPECT_EQ("edited by hand\r\n", s.templateSuccess.Get());
         EXPECT_EQ("89", s.cityCode.Get());
       }},
      {"a value set with pellreg, the page saves the extension list", false,
       [&] { setValue("CountryCode", "+43"); },
       [](SettingsEditor& e) { return e.Apply({{}, std::vector<ExtensionRow>{{".pdf", ""}}}); },
       [](const GatewaySettings& s) {
         EXPECT_EQ("+43", s.countryCode.Get());
         // Snapshot is dereferenced here, so it must hold the list just saved.
         EXPECT_EQ(std::vector<std::string>{".pdf:"}, *s.extensions.Snapshot());
       }},
      {"a user added elsewhere, the page adds another", false,
       [&] { elsewhere([&](SettingsEditor& e) { return e.AddFaxUser(bert); }); },
       [](SettingsEditor& e) { return e.AddFaxUser({"carl@example.org", "", "", "", std::nullopt, 0}); },
       [](const GatewaySettings& s) {
         std::vector<FaxUserRecord> users = s.FaxUserRecords();
         // The user added elsewhere stays in second place, and the page's new user is appended
         // after it.
         ASSERT_EQ(3u, users.size());
         EXPECT_EQ("bert@example.org", users[1].email);
         EXPECT_EQ("carl@example.org", users[2].email);
       }},
      {"a user added elsewhere, the page changes the first", false,
       [&] { elsewhere([&](SettingsEditor& e) { return e.AddFaxUser(bert); }); },
       [](SettingsEditor& e) {
         return e.ChangeFaxUser(0, "anna@example.org", {"anna@example.org", "4712", "", "anna", std::nullopt, 0});
       },
       [](const GatewaySettings& s) {
         std::vector<FaxUserRecord> users = s.FaxUserRecords();
         ASSERT_EQ(2u, users.size());
         // The page typed no password, so "pw" stays, and bert, whom the page never saw, stays
         // too.
         EXPECT_EQ((FaxUserRecord{"anna@example.org", "4712", "", "anna", "pw", 0}), users[0]);
         EXPECT_EQ("bert@example.org", users[1].email);
       }},
      {"a user changed elsewhere, the page removes another", true,
       [&] {
         elsewhere([](SettingsEditor& e) {
           return e.ChangeFaxUser(0, "anna@example.org", {"anna@example.org", "9", "", "anna", std::nullopt, 1});
         });
       },
       [](SettingsEditor& e) { return e.RemoveFaxUser(1, "bert@example.org"); },
       [](const GatewaySettings& s) {
         std::vector<FaxUserRecord> users = s.FaxUserRecords();
         ASSERT_EQ(1u, users.size());
         // The removal keeps the change made elsewhere (MSN 9, flag 1) instead of writing back the
         // page's older row for anna.
         EXPECT_EQ((FaxUserRecord{"anna@example.org", "9", "", "anna", "pw", 1}), users[0]);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty home: TearDown then SetUp build it and the journal file anew.
    TearDown();
    SetUp();
    {
      // This record saves anna (and bert) and goes out of scope before the page is loaded.
      GatewaySettings initial;
      SettingsEditor first(initial, environment_);
      ASSERT_TRUE(first.AddFaxUser({"anna@example.org", "4711", "", "anna", "pw", 0}).saved);
      if (c.bertStored) ASSERT_TRUE(first.AddFaxUser(bert).saved);
    }
    // The change in behind comes after this load, so the page works on a record that is out of
    // date.
    std::unique_ptr<GatewaySettings> page = Reloaded();  // what the page was loaded from
    c.behind();
    SettingsEditor editor(*page, environment_);
    EditOutcome outcome = c.save(editor);
    ASSERT_TRUE(outcome.Accepted());
    EXPECT_TRUE(outcome.saved);
    c.expect(*Reloaded());
  }
}

TEST_F(SettingsEdit, AFaxUserFormIsRefusedBesideTheFieldAtFault) {
  SettingsEditor editor(settings_, environment_);
  // anna holds the alias "anna", so a form reusing it is refused as taken.
  ASSERT_TRUE(editor.AddFaxUser({"anna@example.org", "4711", "fax", "anna", "pw", 0}).Accepted());
  struct Case {
    const char* name;
    FaxUserEdit user;
    const char* field;
    const char* reason;
  };
  // Each form is refused once, beside the one field at fault, and no form is added.
  const Case cases[] = {
      {"no @", {"anna", "", "", "", std::nullopt, 0}, "email", "refuse.email"},
      {"empty e-mail", {"", "", "", "", std::nullopt, 0}, "email", "refuse.email"},
      {"colon shifts the stored fields", {"a:b@example.org", "", "", "", std::nullopt, 0}, "email", "refuse.userField"},
      {"MSN letters", {"b@example.org", "47a", "", "", std::nullopt, 0}, "msn", "refuse.msn"},
      {"unknown front page", {"b@example.org", "", "Nope", "", std::nullopt, 0}, "frontPage", "refuse.frontPage"},
      {"alias taken", {"b@example.org", "", "", "anna", "pw", 0}, "alias", "refuse.aliasTaken"},
      {"alias without password", {"b@example.org", "", "", "bert", std::nullopt, 0}, "password", "refuse.passwordNeeded"},
      {"password with colon", {"b@example.org", "", "", "bert", "a:b", 0}, "password", "refuse.userField"},
      {"external flag 2", {"b@example.org", "", "", "", std::nullopt, 2}, "viaExternalServer", "refuse.flag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditOutcome outcome = editor.AddFaxUser(c.user);
    ASSERT_EQ(1u, outcome.refusals.size());
    EXPECT_EQ(c.field, outcome.refusals[0].field);
    EXPECT_EQ(c.reason, outcome.refusals[0].reason);
  }
  // None of the refused forms added a row.
  EXPECT_EQ(1u, editor.FaxUsers().size());

  // A row another page moved meanwhile is not changed or removed by mistake.
  EXPECT_EQ("refuse.userMoved", editor.RemoveFaxUser(0, "other@example.org").refusals.at(0).reason);
  EXPECT_EQ("refuse.userMoved", editor.RemoveFaxUser(5, "anna@example.org").refusals.at(0).reason);
  EXPECT_EQ(1u, editor.FaxUsers().size());
}

TEST_F(SettingsEdit, ASaveThatFailsIsReportedAndTheChangeHoldsUntilTheEnd) {
  SettingsEditor editor(settings_, environment_);
  // The hive's directory is a file: nothing can be written there.
  fs::create_directories(home_ + "/config");
  std::ofstream(home_ + "/config/pellgate") << "in the way";
  // The value is valid, so it is accepted and held in memory, but saved reports that the write
  // failed.
  EditOutcome outcome = editor.Apply({{{"CountryCode", "+43"}}, std::nullopt});
  EXPECT_TRUE(outcome.Accepted());
  EXPECT_FALSE(outcome.saved);
  EXPECT_EQ("+43", settings_.countryCode.Get());
  // Adding a fax user reports the failed write the same way.
  EXPECT_FALSE(editor.AddFaxUser({"anna@example.org", "", "", "", std::nullopt, 0}).saved);
}

TEST_F(SettingsEdit, BasicSetupShowsFehlerUntilAJournalIsChosen) {
  const TextTable& german = TextTable::For("de");
  SettingsEditor editor(settings_, environment_);
  // An empty DirectoryName is accepted, but the journal status stays on the error text.
  ASSERT_TRUE(editor.Apply({{{"DirectoryName", ""}}, std::nullopt}).Accepted());
  // JournalStatusKey gives a text key, which each language's table turns into its own word.
  EXPECT_EQ("Fehler", german.Get(JournalStatusKey(settings_)));
  EXPECT_EQ("Error", TextTable::For("en").Get(JournalStatusKey(settings_)));
  // A path that is set but names no file still gives the error.
  settings_.journalPath.Set(home_ + "/FRITZ!/Fax/FritzFax.dbf");  // set, but nothing there
  EXPECT_EQ("Fehler", german.Get(JournalStatusKey(settings_)));
  ASSERT_TRUE(editor.Apply({{{"DirectoryName", journal_}}, std::nullopt}).Accepted());
  EXPECT_EQ("OK", german.Get(JournalStatusKey(settings_)));
}

// True for an empty list or the first-start row alone; any other user, even one sharing its cover
// page and alias under another e-mail, ends basic setup.
TEST(BasicSetup, OpensByItselfUntilSomeoneAddsAFaxUser) {
  const FaxUserView firstStart{"fax@localhost", "", "fax", "localuser", true, 0};
  const FaxUserView added{"anna@example.org", "", "", "anna", true, 0};
  EXPECT_TRUE(NeedsBasicSetup({}));
  EXPECT_TRUE(NeedsBasicSetup({firstStart}));
  EXPECT_FALSE(NeedsBasicSetup({firstStart, added}));
  EXPECT_FALSE(NeedsBasicSetup({added}));
  EXPECT_FALSE(NeedsBasicSetup({{"office@example.org", "", "fax", "localuser", true, 0}}));
}

TEST_F(SettingsEdit, RefusalsReadInBothLanguagesWithTheValue) {
  EditRefusal refusal{"ProxySMTP", "refuse.port", "70000"};
  // Text puts the refused value into the message of the reason's key in the table's language.
  EXPECT_EQ("70000 is not a TCP port (1 to 65535).", refusal.Text(TextTable::For("en")));
  EXPECT_EQ("70000 ist kein TCP-Port (1 bis 65535).", refusal.Text(TextTable::For("de")));
}

}  // namespace
}  // namespace shell
