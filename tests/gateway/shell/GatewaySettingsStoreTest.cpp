// Loading and saving the settings record against real hive files in a
// temporary home: defaults, derived values, list encodings, and what another
// process reads back.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <fstream>
#include <set>
#include <thread>

#include "gateway/shell/GatewayIdentity.h"
#include "gateway/shell/GatewaySettings.h"
#include "gateway/shell/ProgramDirectory.h"
#include "gateway/shell/RandomPassword.h"
#include "gateway/shell/SettingsGroups.h"
#include "gateway/shell/Xtea.h"
#include "platform/registry/RegistryKey.h"
#include "platform/registry/RegistryTestSupport.h"
#include "platform/sys/AtomicFile.h"

namespace {

namespace fs = std::filesystem;
using reg::Hive;
using reg::RegistryKey;
using reg::Status;

constexpr const char* kImportKey = "Software\\Harlund\\VeredEvarod";
constexpr const char* kGatewayKey = "Software\\Harlund\\Pellgate";

// A loopback listener on a free port; accepts nothing, so a connect
// completes through the backlog and the peer stays silent.
class Listener {
 public:
  // Binding with the zeroed port lets the system pick a free one, which getsockname then reads
  // back into port_; the backlog of 4 lets a connect finish without any accept.
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(fd_, 4);
    socklen_t length = sizeof(address);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { Close(); }
  // Close may run twice, once by hand and once from the destructor, so the descriptor is set to -1
  // after closing.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int Fd() const { return fd_; }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port where nothing listens: one that was just free.
int ClosedPort() {
  // The listener is destroyed on return, which closes the socket and leaves its port with nothing
  // listening.
  Listener listener;
  return listener.Port();
}

class SettingsStore : public RegistryHome {
 protected:
  // LANG is set to German and the variables that outrank it are unset, so the German texts are the
  // ones chosen; the two directory variables are unset so printers and resources are looked up
  // below the temporary home.
  void SetUp() override {
    RegistryHome::SetUp();
    ::setenv("LANG", "de_DE.UTF-8", 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::unsetenv("PELL_PRINTERS_DIR");
    ::unsetenv("PELL_RESOURCES_DIR");
    // Both probe ports are closed, so with no stored server the probe finds no SMTP or POP3 server
    // here and those settings stay empty.
    probe_ = {ClosedPort(), ClosedPort(), 200};
  }

  std::vector<SettingsNotice> Load(GatewaySettings& settings) { return settings.Load(probe_); }

  // A failed Create is recorded as a test failure, but the key is still returned so the test goes
  // on.
  RegistryKey Key(const char* path) {
    RegistryKey key;
    EXPECT_EQ(Status::kOk, RegistryKey::Create(Hive::kCurrentUser, path, key));
    return key;
  }

  // Each printer is an empty folder below the home's printer directory.
  void AddPrinter(const std::string& name) { fs::create_directories(home_ + "/data/pellgate/printers/" + name); }

  SettingsProbe probe_;
};

TEST_F(SettingsStore, WithNoRegistryAtAllTheDocumentedDefaultsHold) {
  GatewaySettings s;
  std::vector<SettingsNotice> notices = Load(s);
  EXPECT_EQ(20025, s.proxySmtp);
  EXPECT_EQ(20110, s.proxyPop3);
  EXPECT_EQ("+49", s.countryCode.Get());
  EXPECT_EQ("40", s.cityCode.Get());
  EXPECT_EQ(10, s.faxSpoolTime);
  EXPECT_EQ(DefaultExtensions(), s.extensions.Get());
  EXPECT_EQ("", s.smtpServer.Get());
  EXPECT_EQ("", s.pop3Server.Get());
  EXPECT_EQ(gateway::kGatewayMailbox, s.smtpSender.Get());
  // The spool directory is derived from the home and is created by Load, not just named.
  EXPECT_EQ(home_ + "/data/Harlund/Velkor/Spool", s.spoolDirectory.Get());
  EXPECT_TRUE(fs::is_directory(s.spoolDirectory.Get()));

  std::vector<FaxUserRecord> users = s.FaxUserRecords();
  ASSERT_EQ(1u, users.size());
  EXPECT_EQ("localuser", users[0].alias);
  EXPECT_EQ(gateway::kGatewayMailbox, users[0].email);
  EXPECT_EQ("", users[0].msn);
  EXPECT_EQ("fax", users[0].frontPage);
  EXPECT_EQ(0, users[0].viaExternalServer);
  ASSERT_EQ(12u, users[0].password.size());
  // Every character of the generated password must come from kPasswordAlphabet.
  EXPECT_EQ(users[0].password.find_first_not_of(kPasswordAlphabet), std::string::npos) << users[0].password;
  std::string password;
  EXPECT_TRUE(s.LookupPassword("localuser", password));

  // No printer at all: the missing fax printer is a notice, in both languages.
  ASSERT_EQ(2u, notices.size());
  // Notice 120 is the missing-printer notice that the printer test checks for by number.
  EXPECT_EQ(120, notices[0].stringId);
  EXPECT_EQ("Velkor", notices[0].caption);
  EXPECT_EQ("Drucker FRITZfax wurde nicht gefunden!\nWahrscheinlich ist kein FRITZfax installiert.", notices[0].Text("de"));
  EXPECT_EQ("No FRITZ fax printer found, probably FRIZ FAX is not installed.", notices[0].Text("en"));
  EXPECT_EQ("", s.printerName.Get());
  // The new user's password is told to the owner.
  EXPECT_NE(notices[1].Text("en").find("localuser"), std::string::npos) << notices[1].Text("en");
  // Spaces on both sides make sure the whole password appears as its own word in both languages,
  // not just as part of a longer token.
  EXPECT_NE(notices[1].Text("en").find(" " + users[0].password + " "), std::string::npos);
  EXPECT_NE(notices[1].Text("de").find(" " + users[0].password + " "), std::string::npos);
  // Without the "could not be saved" phrase the notice shows that the new user was stored, which
  // the restart test relies on.
  EXPECT_EQ(notices[1].Text("en").find("could not be saved"), std::string::npos);
}

// No two installations share the first user's password, and a restart keeps
// the one the owner was told.
TEST_F(SettingsStore, FirstFaxUserGetsItsOwnPasswordKeptAcrossStarts) {
  GatewaySettings first;
  Load(first);
  const std::string told = first.FaxUserRecords().at(0).password;
  GatewaySettings restarted;
  std::vector<SettingsNotice> notices = Load(restarted);
  EXPECT_EQ(restarted.FaxUserRecords().at(0).password, told);
  // On a restart the user already exists, so no notice may repeat the password.
  for (const SettingsNotice& notice : notices)
    EXPECT_EQ(notice.Text("en").find(told), std::string::npos) << "told once, at creation";

  std::set<std::string> passwords = {told};
  // Twenty more passwords plus the stored one must give 21 distinct values; any repeat would
  // shrink the set.
  for (int i = 0; i < 20; ++i) passwords.insert(RandomPassword());
  EXPECT_EQ(passwords.size(), 21u);
}

TEST_F(SettingsStore, StoredValuesWinAndZeroListenerPortsBecomeTheOldDefaults) {
  struct Case {
    uint32_t storedPop3, storedSmtp;
    int pop3, smtp;
  } cases[] = {{0, 0, 2110, 2025}, {1110, 0, 1110, 2025}, {0, 1025, 2110, 1025}, {20110, 20025, 20110, 20025}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.storedPop3) + "/" + std::to_string(c.storedSmtp));
    // Each case writes over the same key, so every row sees only its own two port values.
    RegistryKey key = Key(kGatewayKey);
    ASSERT_EQ(Status::kOk, key.SetDword("ProxyPOP3", c.storedPop3));
    ASSERT_EQ(Status::kOk, key.SetDword("ProxySMTP", c.storedSmtp));
    ASSERT_EQ(Status::kOk, key.SetDword("FaxSpoolTime", 30));
    ASSERT_EQ(Status::kOk, key.SetString("CountryCode", "+43"));
    GatewaySettings s;
    Load(s);
    EXPECT_EQ(c.pop3, s.proxyPop3);
    EXPECT_EQ(c.smtp, s.proxySmtp);
    EXPECT_EQ(30, s.faxSpoolTime);
    EXPECT_EQ("+43", s.countryCode.Get());
    EXPECT_EQ("40", s.cityCode.Get()) << "a missing CityCode keeps its default";
  }
}

TEST_F(SettingsStore, MissingTextsBecomeEmptyExceptThoseThatMustNotBe) {
  // Writing UseProxy creates the key, so the other values are missing from an existing key, not
  // just absent because there is no key at all.
  ASSERT_EQ(Status::kOk, Key(kGatewayKey).SetDword("UseProxy", 1));
  GatewaySettings s;
  // A value set before Load is overwritten with empty when it is missing from storage, while
  // smtpSender and smtpSenderName keep their defaults.
  s.senderEmail.Set("preset@example.org");
  Load(s);
  EXPECT_EQ("", s.senderEmail.Get());
  EXPECT_EQ(1, s.useProxy);
  EXPECT_EQ(25, s.portSmtp) << "a missing integer keeps its default";
  EXPECT_EQ(gateway::kGatewayMailbox, s.smtpSender.Get());
  EXPECT_EQ("Fax", s.smtpSenderName.Get());
}

TEST_F(SettingsStore, EmptyMsnIsStoredAsABlankAndReadBackEmpty) {
  GatewaySettings s;
  Load(s);
  // The empty second field is the MSN.
  FaxUserRecord user{"anna@example.org", "", "fax", "anna", "secret", 1};
  s.faxUsers.Set({user.ToText()});
  ASSERT_TRUE(s.Save());

  reg::Value stored;
  ASSERT_EQ(Status::kOk, Key(kImportKey).QueryValue("Recipients", stored));
  // The saved list is binary, so it is deciphered with the list key to check the plain record
  // text, where the empty MSN is stored as a single blank.
  std::vector<std::string> plain = xtea::DecipherList(stored.data, {0x50656C6C, 0x67617465, 0x52656369, 0x70696573});
  ASSERT_EQ(1u, plain.size());
  EXPECT_EQ("anna@example.org: :fax:anna:secret:1", plain[0]);

  GatewaySettings back;
  Load(back);
  ASSERT_EQ(1u, back.FaxUserRecords().size());
  EXPECT_EQ(user, back.FaxUserRecords()[0]);
}

TEST_F(SettingsStore, LegacyPlainRecipientsAreReadAndSavedEnciphered) {
  const std::vector<std::string> users = {"old@example.org: :fax:old:pw:0", "second@example.org:4711: :second:pw2:1"};
  // An older plain multi-string list must still load.
  ASSERT_EQ(Status::kOk, Key(kImportKey).SetMultiString("Recipients", users));
  GatewaySettings s;
  Load(s);
  EXPECT_EQ(users, s.faxUsers.Get());
  ASSERT_TRUE(s.Save());

  reg::Value stored;
  ASSERT_EQ(Status::kOk, Key(kImportKey).QueryValue("Recipients", stored));
  // After a save the list is stored as binary, holds none of the plain text, and its length is a
  // whole number of 8-byte cipher blocks.
  EXPECT_EQ(reg::kRegBinary, stored.type);
  EXPECT_EQ(std::string::npos, stored.data.find("old@example.org"));
  EXPECT_EQ(0u, stored.data.size() % 8);
  GatewaySettings back;
  Load(back);
  EXPECT_EQ(users, back.faxUsers.Get());
}

// The gateway records its own state (record count, journal time, folders)
// while it runs; an administrator may have changed the users meanwhile.
TEST_F(SettingsStore, SavingNamedValuesLeavesEveryOtherStoredValueAlone) {
  ASSERT_EQ(Status::kOk, Key(kImportKey).SetMultiString("Recipients", {"anna@example.org: :fax:anna:pw:0"}));
  GatewaySettings running;
  Load(running);
  const std::vector<std::string> changed = {"anna@example.org: :fax:anna:pw:0", "carl@example.org: : :carl:pw:0"};
  // Another writer changes the users and the spool time after this Load; SaveValues must write
  // only the two named values and leave these changes alone.
  ASSERT_EQ(Status::kOk, Key(kImportKey).SetMultiString("Recipients", changed));
  ASSERT_EQ(Status::kOk, Key(kGatewayKey).SetDword("FaxSpoolTime", 42));
  running.recordCount = 17;
  running.changeFritzHigh = 5;
  ASSERT_TRUE(running.SaveValues({"RecordCount", "ChangeFritzHigh"}));

  GatewaySettings back;
  Load(back);
  EXPECT_EQ(17, back.recordCount.load());
  EXPECT_EQ(5, back.changeFritzHigh.load());
  EXPECT_EQ(changed, back.faxUsers.Get());
  EXPECT_EQ(42, back.faxSpoolTime.load());
}

TEST_F(SettingsStore, EntryIdsAreStoredAsUpperCaseHexAndReadBackAsBytes) {
  // The bytes include zero and 0xFF, so both the hex form (upper case, two digits a byte) and the
  // byte round trip are checked.
  const std::string entryId("\x00\x01\xab\xff\x10", 5);
  GatewaySettings s;
  Load(s);
  s.receiveFolderEntryId.Set(entryId);
  // A single zero byte must round-trip as one byte, not come back empty, while the unset store ID
  // stays empty.
  s.sendFolderStoreId.Set(std::string(1, '\0'));
  ASSERT_TRUE(s.Save());
  std::string text;
  ASSERT_EQ(Status::kOk, Key(kImportKey).QueryString("ReceiveFolderEntryID", text));
  EXPECT_EQ("0001ABFF10", text);
  GatewaySettings back;
  Load(back);
  EXPECT_EQ(entryId, back.receiveFolderEntryId.Get());
  EXPECT_EQ(std::string(1, '\0'), back.sendFolderStoreId.Get());
  EXPECT_EQ("", back.receiveFolderStoreId.Get());
}

TEST_F(SettingsStore, FiveThousandUsersSurviveSaveAndLoad) {
  std::vector<std::string> users;
  for (int i = 0; i < 5000; ++i) {
    // Alternating i % 2 gives both values of the external-server flag; the lookup of the last
    // alias shows the list is read back to its end.
    users.push_back(FaxUserRecord{"user" + std::to_string(i) + "@example.org", std::to_string(4000 + i), "fax",
                                  "alias" + std::to_string(i), "pw" + std::to_string(i), i % 2}
                        .ToText());
  }
  GatewaySettings s;
  Load(s);
  s.faxUsers.Set(users);
  ASSERT_TRUE(s.Save());
  GatewaySettings back;
  Load(back);
  EXPECT_EQ(users, back.faxUsers.Get());
  std::string password;
  EXPECT_TRUE(back.LookupPassword("alias4999", password));
  EXPECT_EQ("pw4999", password);
}

TEST_F(SettingsStore, EmptyListEntriesDoNotCutOffTheEntriesAfterThem) {
  GatewaySettings s;
  Load(s);
  // Blank entries are dropped on reload, and the entries after them must still be present in both
  // lists.
  s.faxUsers.Set({"a@x: :fax:a:pw:0", "", "b@x: :fax:b:pw:0"});
  s.extensions.Set({".pdf:", "", ".txt:"});
  ASSERT_TRUE(s.Save());
  GatewaySettings back;
  Load(back);
  EXPECT_EQ((std::vector<std::string>{"a@x: :fax:a:pw:0", "b@x: :fax:b:pw:0"}), back.faxUsers.Get());
  EXPECT_EQ((std::vector<std::string>{".pdf:", ".txt:"}), back.extensions.Get());
}

TEST_F(SettingsStore, EveryValueSavedInOneProcessIsReadByAnother) {
  GatewaySettings s;
  Load(s);
  // The writer runs in a child process, so the values can only reach the parent through the saved
  // hive file; the child returns Save's result and WaitChild must report 0.
  pid_t child = StartChild([this] {
    GatewaySettings writer;
    writer.Load(probe_);
    writer.smtpServer.Set("smtp.example.org");
    // The value holds a non-ASCII byte and quotes, the template holds CR LF pairs, and
    // changeFritzHigh is negative, so quoting, escaping and sign must all survive the file.
    writer.smtpPassword.Set("p\xe4ss \"word\"");
    writer.cityCode.Set("89");
    writer.importSeconds = 45;
    writer.changeFritzHigh = -5;
    writer.templateSuccess.Set("Fax an #RUFNUMMER# gesendet\r\n\r\nAlles gut.\r\n");
    writer.extensions.Set({".txt:Editor - %s"});
    return writer.Save();
  });
  ASSERT_EQ(0, WaitChild(child));
  GatewaySettings back;
  Load(back);
  EXPECT_EQ("smtp.example.org", back.smtpServer.Get());
  EXPECT_EQ("p\xe4ss \"word\"", back.smtpPassword.Get());
  EXPECT_EQ("89", back.cityCode.Get());
  EXPECT_EQ(45, back.importSeconds);
  EXPECT_EQ(-5, back.changeFritzHigh);
  EXPECT_EQ("Fax an #RUFNUMMER# gesendet\r\n\r\nAlles gut.\r\n", back.templateSuccess.Get());
  EXPECT_EQ((std::vector<std::string>{".txt:Editor - %s"}), back.extensions.Get());
}

TEST_F(SettingsStore, TemplatesAreSeededOnceAndThenTheProgramDirectoryWins) {
  GatewaySettings s;
  Load(s);
  std::string seeded;
  // Here the file helpers return false on success, as the assertions before the content is used
  // show; with LANG German, the first Load copies the German template into the program directory.
  ASSERT_FALSE(sys::ReadWholeFile(std::string(PELL_SOURCE_DIR) + "/resources/templates/de/mail_received.txt", seeded));
  EXPECT_EQ(seeded, s.templateReceived.Get());
  EXPECT_TRUE(fs::exists(home_ + "/data/pellgate/mail_noauth.txt"));

  ASSERT_FALSE(sys::WriteFileAtomically(ProgramDirectory() + "/mail_received.txt", "Edited\r\nBody"));
  // An empty file in the program directory does not replace a template; the value set before Load
  // stays.
  ASSERT_FALSE(sys::WriteFileAtomically(ProgramDirectory() + "/mail_abort.txt", ""));
  GatewaySettings back;
  back.templateAbort.Set("kept when the file is empty");
  Load(back);
  EXPECT_EQ("Edited\r\nBody", back.templateReceived.Get());
  EXPECT_EQ("kept when the file is empty", back.templateAbort.Get());
}

TEST_F(SettingsStore, MailServersOnThisMachineArePresetWhenNoneIsSet) {
  Listener smtp;
  Listener closingPop3;
  // The POP3 listener accepts one connection and closes it at once; the SMTP listener accepts
  // nothing, so its connect succeeds and the peer stays silent.
  std::thread closer([&] {
    int connection = ::accept(closingPop3.Fd(), nullptr, nullptr);
    if (connection >= 0) ::close(connection);
  });
  probe_ = {smtp.Port(), closingPop3.Port(), 2000};
  GatewaySettings s;
  Load(s);
  // Load's probe has made the one connection by now, so the accept has returned and the join ends.
  closer.join();
  EXPECT_EQ("localhost", s.smtpServer.Get());
  EXPECT_EQ(smtp.Port(), s.portSmtp);
  // A server that hangs up at once is not taken, so the POP3 port keeps its 110 default.
  EXPECT_EQ("", s.pop3Server.Get()) << "a server that hangs up at once is not taken";
  EXPECT_EQ(110, s.portPop3);

  // Once a server is stored, no probe is used and the SMTP port stays at 25 even though the
  // listener is still open.
  ASSERT_EQ(Status::kOk, Key(kGatewayKey).SetString("SMTPServer", "relay.example.org"));
  GatewaySettings configured;
  Load(configured);
  EXPECT_EQ("relay.example.org", configured.smtpServer.Get());
  EXPECT_EQ(25, configured.portSmtp);
}

TEST_F(SettingsStore, FaxPrinterIsTheLastOneNamedFritz) {
  for (const char* name : {"Fritzfax", "FRITZfax", "FRITZ!fax 2", "Office", "fritz"}) AddPrinter(name);
  GatewaySettings s;
  std::vector<SettingsNotice> notices = Load(s);
  EXPECT_EQ("FRITZfax", s.printerName.Get());
  for (const SettingsNotice& notice : notices) EXPECT_NE(120, notice.stringId) << "no missing-printer notice";

  // A stored printer name is kept as it is, even though no such printer folder exists.
  ASSERT_EQ(Status::kOk, Key(kGatewayKey).SetString("PrinterName", "Chosen"));
  GatewaySettings configured;
  Load(configured);
  EXPECT_EQ("Chosen", configured.printerName.Get());
}

TEST_F(SettingsStore, JournalBelowApplicationDataIsFound) {
  GatewaySettings without;
  Load(without);
  // The journal path stays empty until the file exists at the fixed place below the home's data
  // directory.
  EXPECT_EQ("", without.journalPath.Get());
  fs::create_directories(home_ + "/data/FRITZ!/Fax");
  std::ofstream(home_ + "/data/FRITZ!/Fax/FritzFax.dbf") << "x";
  GatewaySettings s;
  Load(s);
  EXPECT_EQ(home_ + "/data/FRITZ!/Fax/FritzFax.dbf", s.journalPath.Get());
}

TEST_F(SettingsStore, AHiveThatDoesNotParseIsReportedAndNotOverwritten) {
  fs::create_directories(home_ + "/config/pellgate");
  // The second line opens a quote that never closes.
  const std::string broken = "[Software\\\\Harlund\\\\Pellgate]\n\"CityCode\"=\"89\n";
  ASSERT_FALSE(sys::WriteFileAtomically(HiveFilePath(), broken));
  GatewaySettings s;
  std::vector<SettingsNotice> notices = Load(s);
  EXPECT_EQ("40", s.cityCode.Get());
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(0, notices[0].stringId);
  EXPECT_NE(std::string::npos, notices[0].Text("en").find("line 2")) << notices[0].Text("en");
  // Save refuses to write over a hive it could not read, so the broken file is kept byte for byte.
  EXPECT_FALSE(s.Save());
  std::string text;
  ASSERT_FALSE(sys::ReadWholeFile(HiveFilePath(), text));
  EXPECT_EQ(broken, text);
}

TEST_F(SettingsStore, RegisteredGroupsGetTheirStoredValues) {
  RegistryKey group = Key("Software\\Harlund\\Pellgate\\TestGroup");
  ASSERT_EQ(Status::kOk, group.SetString("SpoolDirectory", "/var/spool/x"));
  // The DWORD reaches the callback as the decimal text "587", and the map compares with the names
  // in sorted order.
  ASSERT_EQ(Status::kOk, group.SetDword("Smartport", 587));
  std::map<std::string, std::string> received;
  RegisterSettingsGroup("TestGroup", [&](const std::string& name, const std::string& value) {
    received[name] = value;
    return true;
  });
  GatewaySettings s;
  Load(s);
  // Registering again with a callback that captures nothing means no later Load can call the first
  // lambda after received has gone away.
  RegisterSettingsGroup("TestGroup", [](const std::string&, const std::string&) { return true; });
  EXPECT_EQ((std::map<std::string, std::string>{{"Smartport", "587"}, {"SpoolDirectory", "/var/spool/x"}}), received);
}

}  // namespace
