// Loading and saving GatewaySettings: every stored setting is declared once
// below with its key, value name and field; Load and Save walk the tables.
#include <algorithm>
#include <filesystem>
#include <unistd.h>

#include "gateway/shell/GatewayIdentity.h"
#include "gateway/shell/GatewaySettings.h"
#include "gateway/shell/HexBytes.h"
#include "gateway/shell/LoopbackProbe.h"
#include "gateway/shell/MailTemplateFiles.h"
#include "gateway/shell/ProgramDirectory.h"
#include "gateway/shell/SettingsDeclarations.h"
#include "gateway/shell/RandomPassword.h"
#include "gateway/shell/SettingsGroups.h"
#include "gateway/shell/Xtea.h"
#include "platform/print/PrinterList.h"
#include "platform/registry/RegistryKey.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/SysPaths.h"
#include "trace/TraceLine.h"

namespace {

// Both keys sit under HKEY_CURRENT_USER. Rows are matched to a key by comparing strings, so
// ReadKeyValues, ValuesOfKey and LoadKey must be given these same constants.
constexpr const char* kImportKey = "Software\\Harlund\\VeredEvarod";
constexpr const char* kGatewayKey = "Software\\Harlund\\Pellgate";
// Relative to the application data directory. Load uses it before the keys are read, and
// ApplyDerivedDefaults uses it again after them.
constexpr const char* kJournalBelowAppData = "FRITZ!/Fax/FritzFax.dbf";
// Key of the enciphered fax user list: fixed for every installation, so it
// hides the passwords from a casual look, not from someone with the program.
constexpr xtea::Key kRecipientsKey = {0x50656C6C, 0x67617465, 0x52656369, 0x70696573};

// kHexBytes values are held in memory as raw bytes and stored as hex text: HexToBytes converts on
// read, BytesToHex on write.
enum class Encoding { kText, kHexBytes };

// One row per REG_SZ value. Through the member pointer, the same row reads, writes and declares
// the field, so a setting added to the table needs no further code.
struct TextSetting {
  const char* key;
  const char* valueName;
  SettingText GatewaySettings::*field;
  Encoding encoding;
  // The original empties a missing text; these keep their default instead,
  // because an empty sender or country code breaks every mail and number.
  bool keepDefaultWhenMissing;
};

// One row per REG_DWORD value. The stored unsigned word is cast to int32_t on read and back on
// write, so 0xFFFFFFFF is held as -1 and saved unchanged.
struct IntSetting {
  const char* key;
  const char* valueName;
  SettingInt GatewaySettings::*field;
};

using G = GatewaySettings;
// Row order only decides the order in which values are written and listed. Every key is one of the
// two constants above.
const TextSetting kTextSettings[] = {
    {kImportKey, "ReceiveFolderName", &G::receiveFolderName, Encoding::kText, false},
    {kImportKey, "SendFolderName", &G::sendFolderName, Encoding::kText, false},
    {kImportKey, "ReceiveFolderEntryID", &G::receiveFolderEntryId, Encoding::kHexBytes, false},
    {kImportKey, "ReceiveFolderStoreID", &G::receiveFolderStoreId, Encoding::kHexBytes, false},
    {kImportKey, "SendFolderEntryID", &G::sendFolderEntryId, Encoding::kHexBytes, false},
    {kImportKey, "SendFolderStoreID", &G::sendFolderStoreId, Encoding::kHexBytes, false},
    {kImportKey, "Profile", &G::profile, Encoding::kText, false},
    {kImportKey, "DirectoryName", &G::journalPath, Encoding::kText, false},
    {kImportKey, "FileName", &G::fileName, Encoding::kText, false},
    {kGatewayKey, "PrinterName", &G::printerName, Encoding::kText, false},
    {kGatewayKey, "SenderEmail", &G::senderEmail, Encoding::kText, false},
    {kGatewayKey, "CountryCode", &G::countryCode, Encoding::kText, true},
    {kGatewayKey, "CityCode", &G::cityCode, Encoding::kText, true},
    {kGatewayKey, "POP3Server", &G::pop3Server, Encoding::kText, false},
    {kGatewayKey, "POP3Email", &G::pop3Email, Encoding::kText, false},
    {kGatewayKey, "POP3User", &G::pop3User, Encoding::kText, false},
    {kGatewayKey, "POP3Password", &G::pop3Password, Encoding::kText, false},
    {kGatewayKey, "SMTPServer", &G::smtpServer, Encoding::kText, false},
    {kGatewayKey, "SMTPEmail", &G::smtpEmail, Encoding::kText, false},
    {kGatewayKey, "SMTPUsername", &G::smtpUsername, Encoding::kText, false},
    {kGatewayKey, "SMTPPassword", &G::smtpPassword, Encoding::kText, false},
    {kGatewayKey, "POP3Security", &G::pop3Security, Encoding::kText, false},
    {kGatewayKey, "SMTPSecurity", &G::smtpSecurity, Encoding::kText, false},
    {kGatewayKey, "MailCAFile", &G::mailCaFile, Encoding::kText, false},
    {kGatewayKey, "SMTPSender", &G::smtpSender, Encoding::kText, true},
    {kGatewayKey, "SMTPSenderName", &G::smtpSenderName, Encoding::kText, true},
    {kGatewayKey, "BatchPath", &G::batchPath, Encoding::kText, false},
    {kGatewayKey, "BatchTyp", &G::batchType, Encoding::kText, false},
    {kGatewayKey, "AllowedNetworks", &G::allowedNetworks, Encoding::kText, false},
    {kGatewayKey, "TlsCertificate", &G::tlsCertificate, Encoding::kText, false},
    {kGatewayKey, "TlsKey", &G::tlsKey, Encoding::kText, false},
};

// A DWORD that cannot be read leaves its field as it is, unlike the text rows. So the class
// initialisers, such as proxyPop3 20110, survive a missing value.
const IntSetting kIntSettings[] = {
    {kImportKey, "RecordCount", &G::recordCount},
    {kImportKey, "Seconds", &G::importSeconds},
    {kImportKey, "AllRecipients", &G::allRecipients},
    {kImportKey, "SendExtensions", &G::sendExtensions},
    {kImportKey, "AllExtensions", &G::allExtensions},
    {kImportKey, "ChangeFritzHigh", &G::changeFritzHigh},
    {kImportKey, "ChangeFritzLow", &G::changeFritzLow},
    {kGatewayKey, "FaxSpoolTime", &G::faxSpoolTime},
    {kGatewayKey, "PortPOP3", &G::portPop3},
    {kGatewayKey, "PortSMTP", &G::portSmtp},
    {kGatewayKey, "QuickViewPlus", &G::quickViewPlus},
    {kGatewayKey, "ProxyPOP3", &G::proxyPop3},
    {kGatewayKey, "ProxySMTP", &G::proxySmtp},
    {kGatewayKey, "UseProxy", &G::useProxy},
    {kGatewayKey, "BatchAllPages", &G::batchAllPages},
    {kGatewayKey, "SameAsPOP3", &G::sameAsPop3},
    {kGatewayKey, "RequireAuth", &G::requireAuth},
    {kGatewayKey, "ProxySMTPS", &G::proxySmtps},
    {kGatewayKey, "ProxyPOP3S", &G::proxyPop3s},
};

// Index i must be below five, and the order must match kMailTemplateFileNames, because
// LoadTemplates and SaveTemplates pair file i with field i.
SettingText* TemplateField(G& settings, std::size_t index) {
  SettingText* fields[] = {&settings.templateReceived, &settings.templateSuccess, &settings.templateAbort,
                           &settings.templateNoAuth, &settings.templateNotFaxed};
  return fields[index];
}

// Empty entries would end the stored multi-string early and lose every
// entry after them.
std::vector<std::string> WithoutEmptyEntries(const std::vector<std::string>& entries) {
  std::vector<std::string> kept;
  for (const std::string& entry : entries) {
    if (!entry.empty()) kept.push_back(entry);
  }
  return kept;
}

void LoadTemplates(G& settings) {
  SeedProgramDirectory(LanguageOfEnvironment());
  for (std::size_t i = 0; i < std::size(kMailTemplateFileNames); ++i) {
    std::string text;
    // A truthy result skips the file, and so does an empty text on the next line. Either way the
    // field keeps the template it already held.
    if (sys::ReadWholeFile(sys::JoinPath(ProgramDirectory(), kMailTemplateFileNames[i]), text)) continue;
    if (!text.empty()) TemplateField(settings, i)->Set(std::move(text));
  }
}

// Builds the path one level at a time and creates each level. A failed creation is only traced and
// the loop goes on, so the returned path may not exist.
std::string DetermineSpoolDirectory() {
  std::string path = sys::ApplicationDataDir();
  for (const char* part : {"Harlund", "Velkor", "Spool"}) {
    path = sys::JoinPath(path, part);
    if (!sys::EnsureDirectory(path)) TraceLine("Cannot create the spool directory %s", path.c_str());
  }
  return path;
}

std::string JournalBelowApplicationData() {
  return sys::JoinPath(sys::ApplicationDataDir(), kJournalBelowAppData);
}

// The error_code overload keeps is_regular_file from throwing, so a missing path gives false.
// access() then checks that this process may read it.
bool FileReadable(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), R_OK) == 0;
}

// Reads only the rows of keyPath. Any failed text query counts as missing, not only an absent
// value. With keepDefaultWhenMissing false the field is emptied: a missing Profile becomes "",
// while a missing CountryCode keeps "+49".
void ReadKeyValues(G& settings, const reg::RegistryKey& key, const char* keyPath) {
  for (const TextSetting& setting : kTextSettings) {
    if (std::string(setting.key) != keyPath) continue;
    std::string text;
    reg::Status status = key.QueryString(setting.valueName, text);
    if (status != reg::Status::kOk) {
      if (!setting.keepDefaultWhenMissing) (settings.*setting.field).Set("");
      continue;
    }
    (settings.*setting.field).Set(setting.encoding == Encoding::kHexBytes ? HexToBytes(text) : text);
  }
  for (const IntSetting& setting : kIntSettings) {
    if (std::string(setting.key) != keyPath) continue;
    uint32_t number;
    // Only a successful query writes the field; see the note on kIntSettings.
    if (key.QueryDword(setting.valueName, number) == reg::Status::kOk) (settings.*setting.field) = static_cast<int32_t>(number);
  }
}

// A REG_MULTI_SZ list is taken as plain text. Any other type is deciphered. ValuesOfKey always
// writes REG_BINARY, so the first save of an old plain list enciphers it.
std::vector<std::string> FaxUserEntries(const reg::Value& recipients) {
  if (recipients.type == reg::kRegMultiSz) return reg::SplitMultiString(recipients.data);  // older, plain list
  return xtea::DecipherList(recipients.data, kRecipientsKey);
}

// A missing Recipients value empties the held list, which lets CreateFirstFaxUser act later.
void ReadLists(G& settings, const reg::RegistryKey& key) {
  reg::Value recipients;
  if (key.QueryValue("Recipients", recipients) != reg::Status::kOk) {
    settings.faxUsers.Set({});
  } else {
    settings.faxUsers.Set(FaxUserEntries(recipients));
  }
  std::vector<std::string> extensions;
  // Clearing after a failed query drops any partial content. The list is then empty, so
  // ApplyDerivedDefaults fills in DefaultExtensions.
  if (key.QueryMultiString("Extensions", extensions) != reg::Status::kOk) extensions.clear();
  settings.extensions.Set(std::move(extensions));
}

// Each group is read from a subkey of the gateway key named after the group. A value the group's
// apply rejects is traced and skipped, and loading goes on.
void ReadSettingsGroups() {
  for (const SettingsGroup& group : RegisteredSettingsGroups()) {
    for (const auto& [name, text] : StoredGroupValues(std::string(kGatewayKey) + "\\" + group.name)) {
      if (!group.apply(name, text)) TraceLine("Settings group %s: value %s not accepted", group.name.c_str(), name.c_str());
    }
  }
}

// stringId 0 with stopsStart set. LoadKey relies on stringId 0 to avoid adding this notice twice.
SettingsNotice UnreadableHiveNotice(const std::string& problem) {
  return {0, "Velkor",
          "Einstellungsdatei nicht lesbar, das Gateway startet nicht und sie wird nicht \xfc" "berschrieben: " + problem,
          "Settings file cannot be read; the gateway does not start and the file is not written over: " + problem,
          /*stopsStart=*/true};
}

// Opens one key and reads its values; a key that cannot be opened leaves
// the defaults. A hive that does not parse is worth telling the user.
void LoadKey(G& settings, const char* keyPath, std::vector<SettingsNotice>& notices) {
  reg::RegistryKey key;
  // Only kCorrupt and kIoError count as an unreadable hive. Any other failure, such as an absent
  // key, returns quietly and leaves every default.
  reg::Status status = reg::RegistryKey::Open(reg::Hive::kCurrentUser, keyPath, key);
  if (status == reg::Status::kCorrupt || status == reg::Status::kIoError) {
    std::string problem = reg::HiveProblem(reg::Hive::kCurrentUser);
    TraceLine("Settings key %s not readable: %s", keyPath, problem.c_str());
    // Both keys live in the same hive, so a broken hive fails twice. This adds the notice only
    // when the last notice is not already one with stringId 0, giving the user one notice.
    if (notices.empty() || notices.back().stringId != 0) notices.push_back(UnreadableHiveNotice(problem));
    return;
  }
  if (status != reg::Status::kOk) return;
  ReadKeyValues(settings, key, keyPath);
  // The two lists exist only in the import key.
  if (std::string(keyPath) == kImportKey) ReadLists(settings, key);
}

// Runs after both keys and the settings groups, so it fills only values still empty or zero after
// loading.
void ApplyDerivedDefaults(G& settings, const SettingsProbe& probe, std::vector<SettingsNotice>& notices) {
  // A stored 0 becomes 2110 and 2025; a missing value keeps 20110 and 20025.
  if (settings.proxyPop3 == 0) settings.proxyPop3 = 2110;
  if (settings.proxySmtp == 0) settings.proxySmtp = 2025;
  // The loopback probe runs only when no server is set. When it answers, the probe's port replaces
  // the stored PortSMTP, so server and port stay a pair. The POP3 branch below does the same.
  if (settings.smtpServer.Get().empty() && ProbeLoopbackServer(probe.smtpPort, probe.timeoutMs)) {
    settings.smtpServer.Set(kLoopbackHostName);
    settings.portSmtp = probe.smtpPort;
  }
  if (settings.pop3Server.Get().empty() && ProbeLoopbackServer(probe.pop3Port, probe.timeoutMs)) {
    settings.pop3Server.Set(kLoopbackHostName);
    settings.portPop3 = probe.pop3Port;
  }
  if (settings.journalPath.Get().empty() && FileReadable(JournalBelowApplicationData())) {
    settings.journalPath.Set(JournalBelowApplicationData());
  }
  // Catches both a missing Extensions value and one stored as an empty list.
  if (settings.extensions.Snapshot()->empty()) settings.extensions.Set(DefaultExtensions());
  if (settings.printerName.Get().empty()) {
    std::string printer = FindFaxPrinter(print::ListPrinterNames());
    if (printer.empty()) {
      // The printer name stays empty, and Load returns the notice to the caller.
      notices.push_back(NoFaxPrinterNotice());
    } else {
      settings.printerName.Set(printer);
    }
  }
}

// The first start has no fax user. The one made then gets a password of its
// own (a password known from the manual would let anyone send faxes), which
// is stored at once, so the next start keeps it, and told to the owner.
void CreateFirstFaxUser(G& settings, bool hiveUsable, std::vector<SettingsNotice>& notices) {
  // Any stored entry stops this, even one that does not parse.
  if (!settings.faxUsers.Snapshot()->empty()) return;
  FaxUserRecord user{gateway::kGatewayMailbox, "", "fax", "localuser", RandomPassword(), 0};
  settings.faxUsers.Set({user.ToText()});
  bool stored = false;
  if (hiveUsable) {
    reg::RegistryKey key;
    // Writes only Recipients, through SetValues, so every other value of the key stays as stored.
    reg::Status status = reg::RegistryKey::Create(reg::Hive::kCurrentUser, kImportKey, key);
    if (status == reg::Status::kOk)
      status = key.SetValues({{"Recipients", reg::kRegBinary,
                               xtea::EncipherList({user.ToText()}, kRecipientsKey)}});
    stored = status == reg::Status::kOk;
    if (!stored) TraceLine("Cannot store the first fax user: %s", reg::StatusText(status));
  }
  const std::string who = "\"" + user.alias + "\" (" + user.email + ")";
  std::string english = "Fax user " + who + " was created with the password " + user.password +
                        " (SMTP AUTH and POP3 logon); change it with pellreg.";
  std::string german = "Faxbenutzer " + who + " wurde mit dem Passwort " + user.password +
                       " angelegt (SMTP-AUTH und POP3-Anmeldung); \xe4ndern mit pellreg.";
  // When the hive was unusable or the write failed, the user is still made, held in memory only,
  // and the notice says so. notice.problem then flags it.
  if (!stored) {
    english += " It could not be saved and holds only until the gateway stops.";
    german += " Es konnte nicht gespeichert werden und gilt nur bis zum Beenden.";
  }
  SettingsNotice notice{0, "Velkor", german, english};
  notice.problem = !stored;
  notices.push_back(std::move(notice));
}

// Every template file, or only those named when `only` is given.
bool SaveTemplates(G& settings, const std::vector<std::string>* only = nullptr) {
  // Every file is attempted even after one fails; the result is false if any write failed. Files
  // are written atomically with mode 0644.
  const std::string directory = ProgramDirectory();
  if (!sys::EnsureDirectory(directory)) {
    TraceLine("Cannot create the program directory %s", directory.c_str());
    return false;
  }
  bool ok = true;
  for (std::size_t i = 0; i < std::size(kMailTemplateFileNames); ++i) {
    // A file is kept only if its name exactly equals an entry of `only`.
    if (only && std::find(only->begin(), only->end(), kMailTemplateFileNames[i]) == only->end()) continue;
    std::string path = sys::JoinPath(directory, kMailTemplateFileNames[i]);
    if (auto error = sys::WriteFileAtomically(path, TemplateField(settings, i)->Get(), 0644)) {
      TraceLine("Cannot write %s: %s", path.c_str(), error.message().c_str());
      ok = false;
    }
  }
  return ok;
}

std::vector<reg::Value> ValuesOfKey(G& settings, const char* keyPath) {
  std::vector<reg::Value> values;
  for (const TextSetting& setting : kTextSettings) {
    if (std::string(setting.key) != keyPath) continue;
    std::string text = (settings.*setting.field).Get();
    if (setting.encoding == Encoding::kHexBytes) text = BytesToHex(text);
    // The terminating NUL is appended here so the stored REG_SZ data is NUL-terminated.
    values.push_back({setting.valueName, reg::kRegSz, text + '\0'});
  }
  for (const IntSetting& setting : kIntSettings) {
    if (std::string(setting.key) != keyPath) continue;
    values.push_back({setting.valueName, reg::kRegDword, reg::EncodeDword(static_cast<uint32_t>((settings.*setting.field).load()))});
  }
  // Empty entries are dropped from both lists. An in-memory empty fax user entry is therefore not
  // saved.
  if (std::string(keyPath) == kImportKey) {
    values.push_back({"Recipients", reg::kRegBinary,
                      xtea::EncipherList(WithoutEmptyEntries(*settings.faxUsers.Snapshot()), kRecipientsKey)});
    values.push_back({"Extensions", reg::kRegMultiSz, reg::JoinMultiString(WithoutEmptyEntries(*settings.extensions.Snapshot()))});
  }
  return values;
}

// Every value of the key, or only those named when `only` is given.
bool SaveKey(G& settings, const char* keyPath, const std::vector<std::string_view>* only = nullptr) {
  // Builds every value of the key, then filters by name. Names that match no value are ignored
  // without a trace.
  std::vector<reg::Value> values = ValuesOfKey(settings, keyPath);
  if (only) {
    std::erase_if(values, [only](const reg::Value& value) {
      return std::find(only->begin(), only->end(), value.name) == only->end();
    });
    // When no named value belongs to this key, it returns true without creating or opening the
    // key. So SaveValues({"RecordCount"}) never touches the gateway key.
    if (values.empty()) return true;
  }
  reg::RegistryKey key;
  reg::Status status = reg::RegistryKey::Create(reg::Hive::kCurrentUser, keyPath, key);
  if (status == reg::Status::kOk) status = key.SetValues(values);
  if (status == reg::Status::kOk) return true;
  TraceLine("Cannot save the settings key %s: %s (%s)", keyPath, reg::StatusText(status),
            reg::HiveProblem(reg::Hive::kCurrentUser).c_str());
  return false;
}

}  // namespace

// Call order matters: templates, then the spool directory, then the two keys, then the settings
// groups, then the derived defaults, then the first fax user. Each later step only fills what the
// earlier ones left empty.
std::vector<SettingsNotice> GatewaySettings::Load(const SettingsProbe& probe) {
  std::vector<SettingsNotice> notices;
  // Only faxSpoolTime is reset before reading. Every other field that is missing from the registry
  // keeps whatever it already held.
  faxSpoolTime = 10;
  LoadTemplates(*this);
  spoolDirectory.Set(DetermineSpoolDirectory());
  // Whenever the import key opens, ReadKeyValues overwrites this, emptying it if DirectoryName is
  // missing. So this value counts only when that key cannot be opened. ApplyDerivedDefaults
  // restores it when the path is still empty.
  if (FileReadable(JournalBelowApplicationData())) journalPath.Set(JournalBelowApplicationData());
  LoadKey(*this, kImportKey, notices);
  LoadKey(*this, kGatewayKey, notices);
  // Taken before ApplyDerivedDefaults adds the printer notice, so it is false only when LoadKey
  // found the hive unreadable. The first fax user is then not written over that hive.
  const bool hiveUsable = notices.empty();
  ReadSettingsGroups();
  ApplyDerivedDefaults(*this, probe, notices);
  if (probe.createFirstFaxUser) CreateFirstFaxUser(*this, hiveUsable, notices);
  return notices;
}

bool GatewaySettings::Save() {
  // All three writes run before the results are combined, so one failure does not skip the others.
  bool templatesSaved = SaveTemplates(*this);
  bool importKeySaved = SaveKey(*this, kImportKey);
  bool gatewayKeySaved = SaveKey(*this, kGatewayKey);
  return templatesSaved && importKeySaved && gatewayKeySaved;
}

bool GatewaySettings::SaveValues(std::initializer_list<std::string_view> valueNames) {
  return SaveValues(std::vector<std::string_view>(valueNames));
}

// Each name is looked for in both keys, and a key with no match is left untouched.
bool GatewaySettings::SaveValues(const std::vector<std::string_view>& valueNames) {
  bool importKeySaved = SaveKey(*this, kImportKey, &valueNames);
  bool gatewayKeySaved = SaveKey(*this, kGatewayKey, &valueNames);
  return importKeySaved && gatewayKeySaved;
}

bool GatewaySettings::SaveTemplateFiles(const std::vector<std::string>& fileNames) {
  // An empty list returns true without going through SaveTemplates, which would otherwise still
  // ensure the program directory.
  return fileNames.empty() || SaveTemplates(*this, &fileNames);
}

bool GatewaySettings::ReloadFaxUsers() {
  reg::RegistryKey key;
  // On any failure the held list is kept. Unlike ReadLists, a missing Recipients value does not
  // empty it.
  if (reg::RegistryKey::Open(reg::Hive::kCurrentUser, kImportKey, key) != reg::Status::kOk) return false;
  reg::Value recipients;
  if (key.QueryValue("Recipients", recipients) != reg::Status::kOk) return false;
  faxUsers.Set(FaxUserEntries(recipients));
  return true;
}

// Lists every stored value with its key and kind: both tables, the two lists, and WebPort.
std::vector<DeclaredValue> DeclaredSettingValues() {
  std::vector<DeclaredValue> declared;
  for (const TextSetting& setting : kTextSettings)
    declared.push_back({setting.key, setting.valueName, DeclaredValue::Kind::kText});
  for (const IntSetting& setting : kIntSettings)
    declared.push_back({setting.key, setting.valueName, DeclaredValue::Kind::kNumber});
  declared.push_back({kImportKey, "Recipients", DeclaredValue::Kind::kFaxUsers});
  declared.push_back({kImportKey, "Extensions", DeclaredValue::Kind::kTextList});
  // WebPort is declared but is in neither table, so Load and Save neither read nor write it.
  declared.push_back({kGatewayKey, "WebPort", DeclaredValue::Kind::kNumber});  // read by WebPortSetting
  return declared;
}

std::vector<std::string> SettingsKeys() { return {kImportKey, kGatewayKey}; }

// Each entry carries exactly one field pointer, text or integer, with the other null. Only text
// rows can carry the hex flag.
std::vector<StoredField> StoredFields() {
  std::vector<StoredField> fields;
  for (const TextSetting& setting : kTextSettings)
    fields.push_back({setting.valueName, setting.field, nullptr, setting.encoding == Encoding::kHexBytes});
  for (const IntSetting& setting : kIntSettings) fields.push_back({setting.valueName, nullptr, setting.field, false});
  return fields;
}
