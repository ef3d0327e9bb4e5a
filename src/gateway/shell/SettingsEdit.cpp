// See SettingsEdit.h. The checks of each field are one table, keyed by the
// stored name; cross checks (listener ports, the TLS pair) run on the record
// as it would be after the change.
#include "gateway/shell/SettingsEdit.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "gateway/shell/ClientNetworks.h"
#include "gateway/shell/GatewayIdentity.h"
#include "gateway/shell/HexBytes.h"
#include "gateway/shell/MailTemplateFiles.h"
#include "gateway/shell/ProgramDirectory.h"
#include "gateway/shell/SettingsDeclarations.h"
#include "gateway/shell/TextTable.h"
#include "mail/MailSecurity.h"
#include "platform/print/PrinterList.h"
#include "platform/sys/SysPaths.h"

namespace shell {
namespace {

// The kind of check a stored field gets. RuleOf picks it from the hex flag first, then from the
// name table below, then from whether the field is text or a number.
enum class Rule {
  kText,          // one line
  kPort,          // 1..65535
  kOptionalPort,  // 0 (off) or a port
  kFlag,          // 0 or 1
  kPositive,      // at least 1
  kNonNegative,   // at least 0
  kReadOnly,      // kept by the gateway itself
  kCountryCode,
  kCityCode,
  kPrinter,
  kJournal,
  kReadableFileOrEmpty,
  kMailSecurity,
  kNetworks,
  kHexBytes,
  kQuickView,
  kSecret,
};

// Names compare without case, as the registry does; the value is the rule.
const std::map<std::string, Rule>& Rules() {
  // Keys are lower case because RuleOf looks names up through Lower. Names not listed get a rule
  // from their type in RuleOf. kSecret adds no check of its own: passwords get only the one-line
  // test, and the rule only makes ValueOf hide them.
  static const std::map<std::string, Rule> rules = {
      {"proxysmtp", Rule::kPort},           {"proxypop3", Rule::kPort},
      {"portsmtp", Rule::kPort},            {"portpop3", Rule::kPort},
      {"proxysmtps", Rule::kOptionalPort},  {"proxypop3s", Rule::kOptionalPort},
      {"useproxy", Rule::kFlag},            {"sameaspop3", Rule::kFlag},
      {"allrecipients", Rule::kFlag},       {"sendextensions", Rule::kFlag},
      {"allextensions", Rule::kFlag},       {"batchallpages", Rule::kFlag},
      {"requireauth", Rule::kFlag},         {"quickviewplus", Rule::kQuickView},
      {"faxspooltime", Rule::kPositive},    {"seconds", Rule::kNonNegative},
      {"recordcount", Rule::kNonNegative},  {"changefritzhigh", Rule::kReadOnly},
      {"changefritzlow", Rule::kReadOnly},  {"countrycode", Rule::kCountryCode},
      {"citycode", Rule::kCityCode},        {"printername", Rule::kPrinter},
      {"directoryname", Rule::kJournal},    {"mailcafile", Rule::kReadableFileOrEmpty},
      {"tlscertificate", Rule::kReadableFileOrEmpty}, {"tlskey", Rule::kReadableFileOrEmpty},
      {"pop3security", Rule::kMailSecurity}, {"smtpsecurity", Rule::kMailSecurity},
      {"allowednetworks", Rule::kNetworks}, {"pop3password", Rule::kSecret},
      {"smtppassword", Rule::kSecret},
  };
  // A function-local static, built once on first use and shared by every caller.
  return rules;
}

// Each byte goes through unsigned char because passing a negative char to tolower is undefined.
// Each byte is mapped on its own, so only single-byte letters change case.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool SameWithoutCase(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

// The hex flag wins over the table. Unlisted text fields get kText and unlisted numbers get
// kNonNegative. For example, "RecordCount" is looked up as "recordcount" and yields kNonNegative.
Rule RuleOf(const StoredField& field) {
  if (field.hexBytes) return Rule::kHexBytes;
  auto found = Rules().find(Lower(field.name));
  if (found != Rules().end()) return found->second;
  return field.text ? Rule::kText : Rule::kNonNegative;
}

// from_chars reads base 10 with no leading '+' or blanks. Anything left over, or a value outside
// int32, gives nullopt. For example, "80" gives 80, "-5" gives -5, and both "80a" and "" give
// nullopt.
std::optional<int32_t> ParseInt(const std::string& text) {
  int32_t number = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, number);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return number;
}

// Empty text is not all digits, so callers that need at least one digit get that from here.
bool AllDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The three-argument string keeps the NUL in the set. A plain "\r\n\0" literal would stop at the
// NUL, so a NUL byte would pass.
bool OneLine(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos; }

// The error_code overload keeps a missing path from throwing. Directories fail is_regular_file,
// and access(R_OK) then checks that this process may read the file.
bool ReadableFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), R_OK) == 0;
}

// Needs an even count of hex digits in either case. Empty text passes, since zero is even and
// all_of holds vacuously.
bool IsHex(const std::string& text) {
  return text.size() % 2 == 0 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// Template files are CR LF throughout; a browser's text field sends LF.
std::string WithCrLf(const std::string& text) {
  // Adds a CR before each LF that lacks one and leaves existing CR LF pairs and lone CRs alone.
  // For example, "a\nb\r\nc" becomes "a\r\nb\r\nc". The reserve allows roughly one added CR per 32
  // bytes.
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

// The five pointers pair by index with kMailTemplateFileNames, so both must list the same
// templates in the same order. nullptr tells callers the name is not a template but a stored
// field.
SettingText* TemplateField(GatewaySettings& settings, const std::string& name) {
  SettingText* fields[] = {&settings.templateReceived, &settings.templateSuccess, &settings.templateAbort,
                           &settings.templateNoAuth, &settings.templateNotFaxed};
  for (std::size_t i = 0; i < std::size(kMailTemplateFileNames); ++i) {
    if (SameWithoutCase(name, kMailTemplateFileNames[i])) return fields[i];
  }
  return nullptr;
}

// The file name as stored, for a name given in any case.
std::optional<std::string> TemplateFileName(const std::string& name) {
  for (const char* file : kMailTemplateFileNames) {
    if (SameWithoutCase(name, file)) return file;
  }
  return std::nullopt;
}

// A linear search of StoredFields ignoring case; the first match wins.
std::optional<StoredField> FieldNamed(const std::string& name) {
  for (const StoredField& field : StoredFields()) {
    if (SameWithoutCase(field.name, name)) return field;
  }
  return std::nullopt;
}

// Numbers are shown in decimal and are never secret or marked as set. For text, isSet reports
// whether anything is stored. A secret's value stays empty, and hex fields are shown through
// BytesToHex.
SettingValue ValueOf(const GatewaySettings& settings, const StoredField& field) {
  SettingValue shown;
  shown.name = field.name;
  Rule rule = RuleOf(field);
  shown.readOnly = rule == Rule::kReadOnly;
  if (field.number) {
    shown.value = std::to_string((settings.*field.number).load());
    return shown;
  }
  std::string text = (settings.*field.text).Get();
  shown.secret = rule == Rule::kSecret;
  shown.isSet = !text.empty();
  if (!shown.secret) shown.value = field.hexBytes ? BytesToHex(text) : text;
  return shown;
}

// With the error_code overload, a missing or unreadable directory gives an empty list instead of
// throwing. Only .rtf files, in any case, are kept, by stem and sorted. For example, "Default.RTF"
// becomes "Default".
std::vector<std::string> CoverPagesIn(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) {
    std::filesystem::path path = entry.path();
    if (Lower(path.extension().string()) == ".rtf") names.push_back(path.stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// One edit or save at a time: each reads a list, changes it and writes it
// back, and the web server runs handlers on several threads.
std::mutex& EditMutex() {
  // One mutex for the whole process, so separate SettingsEditor objects on the same record still
  // take turns.
  static std::mutex mutex;
  return mutex;
}

EditOutcome Refused(std::vector<EditRefusal> refusals) {
  EditOutcome outcome;
  outcome.refusals = std::move(refusals);
  return outcome;
}

// The password is reduced to a set-or-not flag, so views never carry its text.
FaxUserView ViewOf(const FaxUserRecord& record) {
  return {record.email, record.msn, record.frontPage, record.alias, !record.password.empty(),
          record.viaExternalServer};
}

}  // namespace

// Only the first "%s" in the looked-up text is replaced by `detail`. A text without "%s" drops the
// detail.
std::string EditRefusal::Text(const TextTable& texts) const {
  std::string text = texts.Get(reason);
  if (std::size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, detail);
  return text;
}

// quickViewAvailable always answers false here, so turning QuickViewPlus on is refused unless it
// is already 1. Cover pages come from the "frontpage" folder beside the program.
EditEnvironment DefaultEditEnvironment() {
  EditEnvironment environment;
  environment.printers = [] { return print::ListPrinterNames(); };
  environment.quickViewAvailable = [] { return false; };
  environment.coverPages = [] { return CoverPagesIn(sys::JoinPath(ProgramDirectory(), "frontpage")); };
  return environment;
}

// Splits at the first colon only. For example, "pdf:FAX" gives {"pdf","FAX"}, "a:b:c" gives
// {"a","b:c"}, and an entry with no colon gets an empty prefix.
ExtensionRow SplitExtensionEntry(const std::string& entry) {
  std::size_t colon = entry.find(':');
  if (colon == std::string::npos) return {entry, ""};
  return {entry.substr(0, colon), entry.substr(colon + 1)};
}

std::string JoinExtensionEntry(const ExtensionRow& row) { return row.extension + ":" + row.prefix; }

// For example, "pdf" becomes ".pdf", ".pdf" is unchanged, and "" becomes ".", which CheckChange
// refuses.
std::string WithLeadingDot(const std::string& extension) {
  return !extension.empty() && extension.front() == '.' ? extension : "." + extension;
}

// Keeps a reference, so the record must outlive the editor. Every hook left empty is filled from
// the defaults, so the checks can call each one without testing it.
SettingsEditor::SettingsEditor(GatewaySettings& settings, EditEnvironment environment)
    : settings_(settings), environment_(std::move(environment)) {
  EditEnvironment defaults = DefaultEditEnvironment();
  if (!environment_.printers) environment_.printers = defaults.printers;
  if (!environment_.quickViewAvailable) environment_.quickViewAvailable = defaults.quickViewAvailable;
  if (!environment_.coverPages) environment_.coverPages = defaults.coverPages;
}

// Stored fields come in declaration order, followed by the mail templates as stored, which means
// with CR LF line ends.
std::vector<SettingValue> SettingsEditor::Show() const {
  std::vector<SettingValue> values;
  for (const StoredField& field : StoredFields()) values.push_back(ValueOf(settings_, field));
  for (const char* name : kMailTemplateFileNames) {
    SettingValue shown;
    shown.name = name;
    shown.value = TemplateField(settings_, name)->Get();
    values.push_back(std::move(shown));
  }
  return values;
}

// Builds the whole list on each call and returns the first match ignoring case.
std::optional<SettingValue> SettingsEditor::Show(const std::string& name) const {
  for (SettingValue& value : Show()) {
    if (SameWithoutCase(value.name, name)) return value;
  }
  return std::nullopt;
}

// Entries are split as stored; no leading dot is added here.
std::vector<ExtensionRow> SettingsEditor::Extensions() const {
  std::vector<ExtensionRow> rows;
  for (const std::string& entry : settings_.extensions.Get()) rows.push_back(SplitExtensionEntry(entry));
  return rows;
}

// Returns at most one refusal: the first rule the value breaks. Templates accept any text except
// NUL, and line breaks are allowed in them.
std::optional<EditRefusal> SettingsEditor::CheckValue(const std::string& name, const std::string& value) const {
  if (TemplateField(settings_, name)) {
    if (value.find('\0') != std::string::npos) return EditRefusal{name, "refuse.nul", ""};
    return std::nullopt;
  }
  std::optional<StoredField> field = FieldNamed(name);
  if (!field) return EditRefusal{name, "refuse.unknownSetting", name};
  const std::string& shownName = field->name;
  const Rule rule = RuleOf(*field);
  if (field->number) {
    std::optional<int32_t> number = ParseInt(value);
    // Read-only is checked before the parse result is used, so any text for a read-only field gets
    // refuse.readOnly.
    if (rule == Rule::kReadOnly) return EditRefusal{shownName, "refuse.readOnly", ""};
    if (!number) return EditRefusal{shownName, "refuse.number", value};
    switch (rule) {
      case Rule::kPort:
        // For example, "0" for PortSMTP is refused here, while "0" for ProxySMTPS passes as off.
        if (*number < 1 || *number > 65535) return EditRefusal{shownName, "refuse.port", value};
        break;
      case Rule::kOptionalPort:
        if (*number < 0 || *number > 65535) return EditRefusal{shownName, "refuse.optionalPort", value};
        break;
      case Rule::kFlag:
      case Rule::kQuickView:
        if (*number != 0 && *number != 1) return EditRefusal{shownName, "refuse.flag", value};
        // If the stored value is already 1, sending 1 again passes even when QuickView is not
        // available.
        if (rule == Rule::kQuickView && *number == 1 && settings_.quickViewPlus != 1 && !environment_.quickViewAvailable())
          return EditRefusal{shownName, "refuse.quickView", ""};
        break;
      case Rule::kPositive:
        if (*number < 1) return EditRefusal{shownName, "refuse.positive", value};
        break;
      // Covers kNonNegative and any other rule that falls on a number field.
      default:
        if (*number < 0) return EditRefusal{shownName, "refuse.negative", value};
    }
    return std::nullopt;
  }
  // Every text rule, secrets included, refuses CR, LF and NUL.
  if (!OneLine(value)) return EditRefusal{shownName, "refuse.oneLine", ""};
  // What the machine offers is checked when it is chosen; a page sent back
  // unchanged must not fail because the printer or file went away since.
  if ((rule == Rule::kPrinter || rule == Rule::kJournal || rule == Rule::kReadableFileOrEmpty) &&
      value == ValueOf(settings_, *field).value)
    return std::nullopt;
  // kText and kSecret reach the default branch, so they get only the one-line check above.
  switch (rule) {
    case Rule::kCountryCode:
      // Numbers are compared as "+49" + city code + number.
      if (value.size() < 2 || value.size() > 4 || value[0] != '+' || !AllDigits(value.substr(1)))
        return EditRefusal{shownName, "refuse.countryCode", value};
      break;
    case Rule::kCityCode:
      // The trunk "0" is put in front where a number needs it.
      if (!AllDigits(value) || value.size() > 6 || value[0] == '0')
        return EditRefusal{shownName, "refuse.cityCode", value};
      break;
    case Rule::kPrinter: {
      std::vector<std::string> printers = environment_.printers();
      // The match is exact and case-sensitive, so an empty printer name is refused unless it is
      // the unchanged stored value.
      if (std::find(printers.begin(), printers.end(), value) == printers.end())
        return EditRefusal{shownName, "refuse.printer", value};
      break;
    }
    case Rule::kJournal:
      // An empty path is accepted. Any other path must be a readable regular file.
      if (!value.empty() && !ReadableFile(value)) return EditRefusal{shownName, "refuse.journal", value};
      break;
    case Rule::kReadableFileOrEmpty:
      if (!value.empty() && !ReadableFile(value)) return EditRefusal{shownName, "refuse.file", value};
      break;
    case Rule::kMailSecurity: {
      MailSecurity mode;
      // Empty is accepted. Any other text must be understood by ParseMailSecurity.
      if (!value.empty() && !ParseMailSecurity(value, mode)) return EditRefusal{shownName, "refuse.security", value};
      break;
    }
    case Rule::kNetworks: {
      std::string bad;
      // The refusal shows the part that Parse reported in `bad`, not the whole value.
      if (!ClientNetworks::Parse(value, &bad)) return EditRefusal{shownName, "refuse.network", bad};
      break;
    }
    case Rule::kHexBytes:
      if (!IsHex(value)) return EditRefusal{shownName, "refuse.hex", value};
      break;
    default:
      break;
  }
  return std::nullopt;
}

// A dry run: the joined extension entries are built and thrown away.
std::vector<EditRefusal> SettingsEditor::Check(const SettingsChange& change) const {
  std::vector<std::string> entries;
  return CheckChange(change, entries);
}

// Collects every refusal instead of stopping at the first. The extension entries are returned
// through `entries` for Apply to store.
std::vector<EditRefusal> SettingsEditor::CheckChange(const SettingsChange& change,
                                                     std::vector<std::string>& entries) const {
  std::vector<EditRefusal> refusals;
  // The value each name would have afterwards, for the cross checks.
  std::map<std::string, std::string> after;
  for (const SettingValue& value : Show()) after[Lower(value.name)] = value.value;
  // Show hides secrets, so the real passwords are put in by hand; otherwise the after-map would
  // hold them as empty.
  after["pop3password"] = settings_.pop3Password.Get();
  after["smtppassword"] = settings_.smtpPassword.Get();
  for (const auto& [name, value] : change.values) {
    if (std::optional<EditRefusal> refusal = CheckValue(name, value)) {
      refusals.push_back(std::move(*refusal));
    } else {
      // Only accepted values enter `after`, so a refused value never drives a cross check.
      after[Lower(name)] = value;
    }
  }
  if (change.extensions) {
    std::set<std::string> seen;
    for (const ExtensionRow& row : *change.extensions) {
      std::string extension = WithLeadingDot(row.extension);
      // Refuses an empty extension, a bare ".", a colon or space (a colon would break the
      // "ext:prefix" split), and line breaks.
      if (row.extension.empty() || extension.size() < 2 || extension.find_first_of(": ") != std::string::npos ||
          !OneLine(extension)) {
        refusals.push_back({"Extensions", "refuse.extension", row.extension});
      } else if (!OneLine(row.prefix)) {
        refusals.push_back({"Extensions", "refuse.oneLine", ""});
      } else if (!seen.insert(Lower(extension)).second) {
        refusals.push_back({"Extensions", "refuse.extensionTwice", extension});
      }
      // Rows are appended even when refused. Apply only uses `entries` when there were no
      // refusals.
      entries.push_back(JoinExtensionEntry({extension, row.prefix}));
    }
  }
  // True when the change names any of `names`. The wanted names must be lower case, since only the
  // given name is lowered.
  auto changes = [&](std::initializer_list<const char*> names) {
    for (const auto& [name, value] : change.values) {
      for (const char* wanted : names) {
        if (Lower(name) == wanted) return true;
      }
    }
    return false;
  };
  // Only what this change touches: an old fault elsewhere must not block
  // an unrelated page.
  if (refusals.empty()) {
    // For example, sending ProxySMTP=25 while ProxyPOP3 is stored as 25 gives refuse.samePort on
    // ProxyPOP3.
    if (changes({"proxysmtp", "proxypop3"}) && after["proxysmtp"] == after["proxypop3"])
      refusals.push_back({"ProxyPOP3", "refuse.samePort", after["proxysmtp"]});
    // Exactly one of certificate and key being empty is refused. The refusal lands on the empty
    // one.
    if (changes({"tlscertificate", "tlskey"}) && after["tlscertificate"].empty() != after["tlskey"].empty())
      refusals.push_back({after["tlskey"].empty() ? "TlsKey" : "TlsCertificate", "refuse.tlsPair", ""});
  }
  return refusals;
}

// The lock spans both the check and the write, so two edits cannot both pass their checks against
// the same old record.
EditOutcome SettingsEditor::Apply(const SettingsChange& change) {
  std::lock_guard<std::mutex> lock(EditMutex());
  std::vector<std::string> entries;
  if (auto refusals = CheckChange(change, entries); !refusals.empty()) return Refused(std::move(refusals));

  // Only what the change names is written: a value stored meanwhile by
  // another program, or by the gateway itself (the import's record count),
  // must not be put back to what this record held.
  std::vector<std::string> templateFiles;
  std::vector<std::string> valueNames;
  for (const auto& [name, value] : change.values) {
    if (SettingText* text = TemplateField(settings_, name)) {
      text->Set(WithCrLf(value));
      templateFiles.push_back(*TemplateFileName(name));
      continue;
    }
    // The dereferences rely on CheckValue having accepted every name and number in the change.
    StoredField field = *FieldNamed(name);
    if (field.number) {
      settings_.*field.number = *ParseInt(value);
    } else {
      (settings_.*field.text).Set(field.hexBytes ? HexToBytes(value) : value);
    }
    valueNames.push_back(field.name);
  }
  if (change.extensions) {
    settings_.extensions.Set(std::move(entries));
    valueNames.push_back("Extensions");
  }
  // The views point into valueNames, which outlives the SaveValues call.
  const std::vector<std::string_view> names(valueNames.begin(), valueNames.end());
  EditOutcome outcome;
  const bool templatesSaved = settings_.SaveTemplateFiles(templateFiles);
  // If only templates changed, no values are written and `saved` follows the template save alone.
  // Otherwise both saves must succeed.
  outcome.saved = (names.empty() || settings_.SaveValues(names)) && templatesSaved;
  return outcome;
}

// Reads the record as held, without the reload that the edits do first.
std::vector<FaxUserView> SettingsEditor::FaxUsers() const {
  std::vector<FaxUserView> views;
  for (const FaxUserRecord& record : settings_.FaxUserRecords()) views.push_back(ViewOf(record));
  return views;
}

// Alias matches, exact and case-sensitive, win over e-mail matches, which ignore case. For
// example, if one user has alias "bob" and another has e-mail "bob", the first user is found.
// Empty text matches no one.
std::optional<std::size_t> SettingsEditor::FindFaxUser(const std::string& who) const {
  std::vector<FaxUserRecord> users = settings_.FaxUserRecords();
  for (std::size_t i = 0; i < users.size(); ++i) {
    if (!who.empty() && users[i].alias == who) return i;
  }
  for (std::size_t i = 0; i < users.size(); ++i) {
    if (!who.empty() && SameWithoutCase(users[i].email, who)) return i;
  }
  return std::nullopt;
}

// Every problem is collected, so a form can show all its reasons at once. `replacing` is the row
// being changed; it is exempt from the alias clash and supplies the kept password.
std::vector<EditRefusal> SettingsEditor::CheckFaxUser(const FaxUserEdit& user, std::optional<std::size_t> replacing,
                                                      const std::vector<FaxUserRecord>& users) const {
  std::vector<EditRefusal> refusals;
  FaxUserRecord record{user.email, user.msn, user.frontPage, user.alias, user.password.value_or(""),
                       user.viaExternalServer};
  // Each field on its own, so the reason lands beside the right one.
  const std::pair<const char*, const std::string*> fields[] = {{"email", &user.email},
                                                               {"msn", &user.msn},
                                                               {"frontPage", &user.frontPage},
                                                               {"alias", &user.alias},
                                                               {"password", &record.password}};
  // Each text is put alone into the email slot of an empty record and judged by
  // FaxUserRecord::Problem. A missing password is judged as empty.
  for (const auto& [name, value] : fields) {
    FaxUserRecord single;
    single.email = *value;
    if (!single.Problem().empty()) refusals.push_back({name, "refuse.userField", ""});
  }
  // The e-mail must be non-empty, contain '@' and have no space.
  if (user.email.empty() || user.email.find('@') == std::string::npos || user.email.find(' ') != std::string::npos)
    refusals.push_back({"email", "refuse.email", user.email});
  if (!user.msn.empty() && !AllDigits(user.msn)) refusals.push_back({"msn", "refuse.msn", user.msn});
  if (!user.frontPage.empty()) {
    std::vector<std::string> pages = environment_.coverPages();
    // The cover page must match a listed stem exactly, with case.
    if (std::find(pages.begin(), pages.end(), user.frontPage) == pages.end())
      refusals.push_back({"frontPage", "refuse.frontPage", user.frontPage});
  }
  if (user.viaExternalServer != 0 && user.viaExternalServer != 1)
    refusals.push_back({"viaExternalServer", "refuse.flag", std::to_string(user.viaExternalServer)});
  // Alias clashes are compared with case and yield one refusal per clashing row.
  for (std::size_t i = 0; i < users.size(); ++i) {
    if (!user.alias.empty() && users[i].alias == user.alias && replacing != i)
      refusals.push_back({"alias", "refuse.aliasTaken", user.alias});
  }
  // A login name without a password would let anyone log on under it.
  if (!user.alias.empty()) {
    // When changing a user without a new password, the stored one counts. Adding a user with an
    // alias but no password is refused.
    std::string password = user.password ? *user.password : (replacing ? users[*replacing].password : "");
    if (password.empty()) refusals.push_back({"password", "refuse.passwordNeeded", ""});
  }
  return refusals;
}

EditOutcome SettingsEditor::AddFaxUser(const FaxUserEdit& user) {
  std::lock_guard<std::mutex> lock(EditMutex());
  // Reloads under the lock, so the check and the append see the list as stored now.
  settings_.ReloadFaxUsers();
  std::vector<FaxUserRecord> users = settings_.FaxUserRecords();
  if (auto refusals = CheckFaxUser(user, std::nullopt, users); !refusals.empty()) return Refused(refusals);
  users.push_back({user.email, user.msn, user.frontPage, user.alias, user.password.value_or(""),
                   user.viaExternalServer});
  return ReplaceFaxUsers(std::move(users));
}

EditOutcome SettingsEditor::ChangeFaxUser(std::size_t index, const std::string& seenEmail, const FaxUserEdit& user) {
  std::lock_guard<std::mutex> lock(EditMutex());
  settings_.ReloadFaxUsers();
  std::vector<FaxUserRecord> users = settings_.FaxUserRecords();
  // The e-mail must match exactly, with case, unlike FindFaxUser, or the row is treated as moved.
  if (index >= users.size() || users[index].email != seenEmail)
    return Refused({{"email", "refuse.userMoved", seenEmail}});
  if (auto refusals = CheckFaxUser(user, index, users); !refusals.empty()) return Refused(refusals);
  // No password on the form keeps the stored one.
  std::string password = user.password ? *user.password : users[index].password;
  users[index] = {user.email, user.msn, user.frontPage, user.alias, password, user.viaExternalServer};
  return ReplaceFaxUsers(std::move(users));
}

EditOutcome SettingsEditor::RemoveFaxUser(std::size_t index, const std::string& seenEmail) {
  std::lock_guard<std::mutex> lock(EditMutex());
  settings_.ReloadFaxUsers();
  std::vector<FaxUserRecord> users = settings_.FaxUserRecords();
  // Removal only guards against a moved row; the remaining users are not checked again.
  if (index >= users.size() || users[index].email != seenEmail)
    return Refused({{"email", "refuse.userMoved", seenEmail}});
  users.erase(users.begin() + static_cast<std::ptrdiff_t>(index));
  return ReplaceFaxUsers(std::move(users));
}

// Entries are rewritten from the records; untouched ones come out as they
// were read, since a record that parses always writes the same text back.
// The list was taken as stored just before the edit, so users another
// program added or changed meanwhile stay, and only the list is written.
EditOutcome SettingsEditor::ReplaceFaxUsers(std::vector<FaxUserRecord> users) {
  // Called only with EditMutex held by its three callers; it takes no lock of its own.
  std::vector<std::string> entries;
  for (const FaxUserRecord& user : users) entries.push_back(user.ToText());
  settings_.faxUsers.Set(std::move(entries));
  EditOutcome outcome;
  // Only the "Recipients" value is written.
  outcome.saved = settings_.SaveValues({"Recipients"});
  return outcome;
}

// Addresses are compared ignoring case. For example, "A@x" and "a@x" count as one.
std::size_t DistinctAddressCount(const std::vector<FaxUserView>& users) {
  std::set<std::string> addresses;
  for (const FaxUserView& user : users) addresses.insert(Lower(user.email));
  return addresses.size();
}

// True for an empty list, or for exactly one user with alias "localuser" whose e-mail equals
// kGatewayMailbox exactly.
bool NeedsBasicSetup(const std::vector<FaxUserView>& users) {
  return users.empty() ||
         (users.size() == 1 && users[0].alias == "localuser" && users[0].email == gateway::kGatewayMailbox);
}

// Gives the text key for the setup page. An empty or unreadable journal path gives the error key.
std::string JournalStatusKey(const GatewaySettings& settings) {
  return ReadableFile(settings.journalPath.Get()) ? "setup.journalOk" : "setup.journalError";
}

// A fixed list built once on first use and returned in the order shown.
const std::vector<std::string>& TemplateFieldNames() {
  static const std::vector<std::string> names = {
      "DATUM",   "ZEIT",     "RUFNUMMER", "RECEIVEID", "BEZCHNG",  "MYNUMBER", "DATEI",    "KOMMENTAR",
      "PAGES",   "FAXRES",   "STATUS",    "LOESCHEN",  "ERROR",    "FAXSPEED", "FAXDATUM", "FAXSTART",
      "FAXDAUER", "SENDTIME", "SENDTRY",  "GEBUEHREN", "MODE",     "GEBUEHRSTR"};
  return names;
}

}  // namespace shell
