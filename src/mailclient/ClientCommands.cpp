// Every command logs on afresh: the spooler and its transports live as long
// as the command, as a mail client's session would.
#include "mailclient/ClientCommands.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "mailclient/Cp1252.h"
#include "mailclient/OutboxMessage.h"
#include "platform/mapi/MapiMemory.h"
#include "platform/mapi/MapiSession.h"
#include "platform/mapi/MapiSpooler.h"
#include "platform/mapi/MapiUtil.h"
#include "platform/mapi/MsgServiceAdmin.h"
#include "platform/mapi/ProfileAdmin.h"
#include "platform/mapi/PropTags.h"
#include "platform/mapi/ProviderLibrary.h"
#include "platform/mapi/SizedTagArray.h"
#include "platform/mapi/SpiPropTags.h"
#include "platform/mapi/SpoolerFolders.h"
#include "platform/sys/AtomicFile.h"

namespace mailclient {
namespace {

using namespace mapi;

// The first is the service name looked for in the profile's service list; the second is the file
// name DefaultLibrary searches for.
constexpr const char* kTransportService = "XPPELL";
constexpr const char* kLibraryName = "libpelltrans.so";

// Prints "0x" and eight upper-case hex digits; for example 1 prints "0x00000001".
std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// Options "--name value" and flags "--name"; the rest stays positional.
struct Options {
  // Each value option keeps every occurrence in order, so repeated --to and --attach keep all
  // their values, while One() takes the last.
  std::map<std::string, std::vector<std::string>> values;
  std::vector<std::string> flags;
  std::vector<std::string> positional;
  // A linear search, since a command line holds few flags.
  bool Has(const std::string& flag) const {
    for (const auto& f : flags)
      if (f == flag) return true;
    return false;
  }
  std::string One(const std::string& name) const {
    auto found = values.find(name);
    // An option that was not given and one given with an empty value both return an empty string.
    return found == values.end() || found->second.empty() ? std::string() : found->second.back();
  }
};

// Only these names take the next argument. Any other word starting with "--" is a flag, so "--too
// x" becomes the flag "--too" and the positional "x".
const char* const kValueOptions[] = {"--profile", "--to",        "--subject",  "--body",  "--body-file",
                                     "--rtf-file", "--attach",   "--server",   "--port",  "--user",
                                     "--password", "--reply-to", "--fax-mailbox", "--lang", "--store"};

// Starts at `from`, which RunCommand sets to 1 to skip the command word. Options and positionals
// may be mixed in any order. A value option as the last word fails with "needs a value", and a
// value starting with "--" is still taken as the value.
bool ParseOptions(const std::vector<std::string>& args, size_t from, Options& options, std::string& problem) {
  for (size_t i = from; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool takesValue = false;
    for (const char* name : kValueOptions) takesValue = takesValue || a == name;
    if (takesValue) {
      if (i + 1 >= args.size()) {
        problem = a + " needs a value";
        return false;
      }
      // The ++i consumes the value, so it is not seen again as a positional or a flag.
      options.values[a].push_back(args[++i]);
    } else if (a.rfind("--", 0) == 0) {
      options.flags.push_back(a);
    } else {
      options.positional.push_back(a);
    }
  }
  return true;
}

// The profile is chosen in this order: --profile, then the context's profile, then the MAPI
// default. The result is empty when none of these gives a name.
std::string ProfileOf(const Options& options, const ClientContext& context) {
  std::string name = options.One("--profile");
  if (name.empty()) name = context.profile;
  if (name.empty()) ProfileAdmin::GetDefaultProfile(name);
  return name;
}

// A session on the profile with its default store open.
struct StoreSession {
  IMAPISession* session = nullptr;
  IMsgStore* store = nullptr;
  // Releases the store before the session that opened it, then uninitializes MAPI to pair with the
  // MAPIInitialize in OpenDefaultStore.
  ~StoreSession() {
    if (store) store->Release();
    if (session) session->Release();
    MAPIUninitialize();
  }
};

// Logs on to the named profile. For each store the profile lists as default, it reads the
// session's store table and opens the first row whose PR_DEFAULT_STORE is true, with best access.
// On failure it writes a reason to err and returns false, leaving anything already opened to the
// StoreSession destructor.
bool OpenDefaultStore(const std::string& profile, StoreSession& s, std::ostream& err) {
  MAPIInitialize(nullptr);
  if (FAILED(MAPILogonEx(0, profile.c_str(), nullptr, MAPI_EXPLICIT_PROFILE, &s.session))) {
    err << "pellmail: cannot log on to the profile " << profile << "\n";
    return false;
  }
  std::vector<StoreEntry> stores;
  ProfileAdmin::ListStores(profile, stores);
  for (const StoreEntry& e : stores) {
    if (!e.isDefault) continue;
    IMAPITable* table = nullptr;
    s.session->GetMsgStoresTable(0, &table);
    SRowSet* rows = nullptr;
    // The column order matters: index 0 is the entry ID and index 1 the default flag, as the loop
    // below reads them.
    SizedTagArray<2> columns{PR_ENTRYID, PR_DEFAULT_STORE};
    HrQueryAllRows(table, columns.get(), nullptr, nullptr, 0, &rows);
    table->Release();
    // The loop stops as soon as a store is open, so at most one store is opened.
    for (ULONG r = 0; rows && r < rows->cRows && !s.store; ++r)
      if (rows->aRow[r].lpProps[1].ulPropTag == PR_DEFAULT_STORE && rows->aRow[r].lpProps[1].Value.b)
        s.session->OpenMsgStore(0, rows->aRow[r].lpProps[0].Value.bin.cb, rows->aRow[r].lpProps[0].Value.bin.lpb,
                                nullptr, MAPI_BEST_ACCESS, &s.store);
    FreeProws(rows);
  }
  // Covers both a profile with no default store entry and a failed OpenMsgStore.
  if (!s.store) err << "pellmail: the profile " << profile << " has no message store\n";
  return s.store != nullptr;
}

// Returns the UID of the first service with the transport's name, or empty when the profile has
// none. ServiceCommand uses the empty result to reject configure.
std::string TransportServiceUid(const std::string& profile) {
  std::vector<std::pair<std::string, std::string>> services;
  ProfileAdmin::ListServices(profile, services);
  for (const auto& [uid, name] : services)
    if (name == kTransportService) return uid;
  return {};
}

// Searches beside the running program. With selfPath "/opt/x/bin/tool", dir is "/opt/x/bin/" and
// the "../transport/" candidate is tried before the "../lib/.../transport/" one. The first
// readable candidate wins, else the bare name is passed on. If selfPath has no '/', rfind gives
// npos, npos + 1 is 0, and dir is empty, so the candidates are relative to the working directory.
std::string DefaultLibrary(const ClientContext& context) {
  std::string dir = context.selfPath.substr(0, context.selfPath.rfind('/') + 1);
  for (const std::string& candidate : {dir + "../transport/" + kLibraryName, dir + "../lib/pellgate/transport/" + kLibraryName})
    if (::access(candidate.c_str(), R_OK) == 0) return candidate;
  return kLibraryName;
}

// "list" prints every profile and marks the default with "* ". "create NAME" makes the profile and
// adds a store service; if the store cannot be added, the profile is deleted again so that no
// profile is left without a store. Any other form prints the usage text and returns 2.
int ProfileCommand(const Options& o, ClientContext&, std::ostream& out, std::ostream& err) {
  const std::string verb = o.positional.empty() ? "" : o.positional[0];
  if (verb == "list") {
    std::vector<std::string> names;
    std::string current;
    ProfileAdmin::ListProfiles(names);
    ProfileAdmin::GetDefaultProfile(current);
    for (const std::string& n : names) out << (n == current ? "* " : "  ") << n << "\n";
    return 0;
  }
  if (verb == "create" && o.positional.size() == 2) {
    const std::string& name = o.positional[1];
    // A collision gets a readable message; any other failure shows the hex code.
    if (HRESULT hr = ProfileAdmin::CreateProfile(name); FAILED(hr)) {
      err << "pellmail: cannot create the profile " << name
          << (hr == MAPI_E_COLLISION ? ": it exists already" : ": " + Hex(hr)) << "\n";
      return 1;
    }
    std::string store = o.One("--store");
    // The default store path is the store directory plus "/NAME.store", e.g. NAME "work" gives
    // ".../work.store".
    if (store.empty()) store = DefaultStoreDirectory() + "/" + name + ".store";
    std::string section, problem;
    if (HRESULT hr = ProfileAdmin::AddStoreService(name, "Personal Folders", store, true, section, problem);
        FAILED(hr)) {
      ProfileAdmin::DeleteProfile(name);
      err << "pellmail: " << problem << "\n";
      return 1;
    }
    std::string current;
    // A new profile becomes the default when --default is given or when no default exists yet, so
    // the first profile created is always made the default.
    if (FAILED(ProfileAdmin::GetDefaultProfile(current)) || o.Has("--default")) ProfileAdmin::SetDefaultProfile(name);
    out << "profile " << name << " created with the store " << store << "\n";
    return 0;
  }
  err << Usage();
  return 2;
}

// Loads the library given as the first positional, or DefaultLibrary's choice, then looks up
// DllRegisterServer and calls it. If the load or the symbol lookup fails, the reason is in
// `problem` and the exit status is 1.
int RegisterCommand(const Options& o, ClientContext& context, std::ostream& out, std::ostream& err) {
  std::string path = o.positional.empty() ? DefaultLibrary(context) : o.positional[0];
  std::string problem;
  auto library = ProviderLibrary::Load(path, "", problem);
  auto* reg = library ? reinterpret_cast<DLLREGISTERSERVER*>(library->Symbol("DllRegisterServer", problem)) : nullptr;
  if (!reg) {
    err << "pellmail: " << problem << "\n";
    return 1;
  }
  reg();
  out << "registered " << library->Path() << " in the service list\n";
  return 0;
}

// The six settings given on the command line, as property values.
struct GivenSettings {
  // Owns the converted strings that the PT_STRING8 entries of `values` point into, so it must
  // outlive `values`.
  std::vector<std::string> texts;
  std::vector<SPropValue> values;
};

// Adds a property value only for options that were given, so settings that are not mentioned stay
// as they are. Text values are converted from UTF-8 to CP1252 before they are stored.
bool CollectSettings(const Options& o, GivenSettings& given, std::string& problem) {
  const std::pair<const char*, ULONG> kTexts[] = {{"--server", 0x6600001E},   {"--user", 0x6601001E},
                                                  {"--password", 0x6603001E}, {"--reply-to", 0x6604001E},
                                                  {"--fax-mailbox", 0x6605001E}};
  // Room for all five texts must be reserved before the first push_back, because `values` keeps
  // raw pointers into these strings. A reallocation would move short strings held inside the
  // std::string objects and leave those pointers dangling.
  given.texts.reserve(5);
  for (const auto& [name, tag] : kTexts) {
    if (o.values.count(name) == 0) continue;
    given.texts.push_back(Utf8ToCp1252(o.One(name)));
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.lpszA = given.texts.back().data();
    given.values.push_back(v);
  }
  if (o.values.count("--port")) {
    const std::string text = o.One("--port");
    char* end = nullptr;
    unsigned long port = std::strtoul(text.c_str(), &end, 10);
    // Rejects an empty text, trailing characters such as "25x", and values outside the range such
    // as "0" or "70000". For example "587" gives port 587.
    if (text.empty() || *end || port < 1 || port > 65535) {
      problem = "--port " + text + " is not a port number (1 to 65535)";
      return false;
    }
    SPropValue v{};
    v.ulPropTag = 0x66020003;
    v.Value.ul = static_cast<ULONG>(port);
    given.values.push_back(v);
  }
  return true;
}

// "add" creates the transport service, and "configure" requires that it already exists. Both then
// pass the collected settings to ConfigureMsgService. Bad settings and bad verbs return 2, other
// failures 1. Settings are checked before the verb, so a bad --port gives status 2 even when the
// verb is wrong.
int ServiceCommand(const Options& o, ClientContext& context, std::ostream& out, std::ostream& err) {
  const std::string verb = o.positional.empty() ? "" : o.positional[0];
  const std::string profile = ProfileOf(o, context);
  if (profile.empty()) {
    err << "pellmail: no profile; create one with: pellmail profile create NAME\n";
    return 1;
  }
  GivenSettings given;
  std::string problem;
  if (!CollectSettings(o, given, problem)) {
    err << "pellmail: " << problem << "\n";
    return 2;
  }
  // Looked up before the verb is checked; for "add" it goes to CreateMsgService, and the configure
  // call below uses it in both cases.
  std::string uid = TransportServiceUid(profile);
  if (verb == "add") {
    if (HRESULT hr = CreateMsgService(profile, kTransportService, uid, problem); FAILED(hr)) {
      err << "pellmail: " << problem << "\n";
      return 1;
    }
    out << "VELKOR Transport added to the profile " << profile << "\n";
  } else if (verb != "configure") {
    err << Usage();
    return 2;
  } else if (uid.empty()) {
    err << "pellmail: the profile " << profile << " has no VELKOR Transport; add it with: pellmail service add\n";
    return 1;
  }
  // With settings on the command line nothing is asked; otherwise the form.
  const bool form = given.values.empty() && !o.Has("--no-form");
  constexpr const char* kUnconfigured =
      "pellmail: the VELKOR Transport has no settings yet and cannot send; "
      "run: pellmail service configure\n";
  // With "add", no settings and --no-form, nothing is configured. The service then exists but
  // cannot send; this is reported as a warning and the status is 0.
  if (verb == "add" && !form && given.values.empty()) {
    err << kUnconfigured;
    return 0;
  }
  // The window wraps the console streams and the language. It is handed to the service only when
  // the form is shown; otherwise the UI parameter is 0.
  ConsoleWindow window{context.in, context.out, context.language.c_str()};
  ULONG flags = form ? SERVICE_UI_ALWAYS : 0;
  if (o.Has("--read-only")) flags |= UI_READONLY;
  HRESULT hr = ConfigureMsgService(profile, uid, form ? reinterpret_cast<ULONG_PTR>(&window) : 0, flags,
                                   static_cast<ULONG>(given.values.size()), given.values.data(), problem);
  if (FAILED(hr)) {
    err << "pellmail: " << problem << " (" << Hex(hr) << ")\n";
    return 1;
  }
  // The service hands back the warning of its read when settings are still
  // missing afterwards (the form was not ended with OK).
  if (hr == MAPI_W_ERRORS_RETURNED) {
    err << kUnconfigured;
    // Missing settings are an error (1) only for "configure" without --read-only. After "add" or a
    // read-only view they are a warning with status 0.
    return verb == "add" || (flags & UI_READONLY) ? 0 : 1;
  }
  return 0;
}

// Writes each message's report to out and repeats every failure on err, so a caller that reads
// only stderr still sees what was not delivered. Subjects, addresses and problems are converted
// from CP1252 to UTF-8 for the terminal.
void PrintOutcomes(const std::vector<MessageOutcome>& outcomes, std::ostream& out, std::ostream& err) {
  for (const MessageOutcome& m : outcomes) {
    out << "message \"" << Cp1252ToUtf8(m.subject) << "\":\n";
    if (!m.problem.empty()) err << "pellmail: \"" << Cp1252ToUtf8(m.subject) << "\": " << m.problem << "\n";
    for (const RecipientOutcome& r : m.recipients) {
      if (r.delivered) {
        out << "  sent to " << r.addressType << ":" << Cp1252ToUtf8(r.address) << " by " << r.transport << "\n";
      } else {
        out << "  NOT sent to " << r.addressType << ":" << Cp1252ToUtf8(r.address) << ": " << Cp1252ToUtf8(r.problem)
            << "\n";
        err << "pellmail: not delivered to " << r.addressType << ":" << Cp1252ToUtf8(r.address) << ": "
            << Cp1252ToUtf8(r.problem) << "\n";
      }
    }
    if (m.movedToSentItems) out << "  moved to Sent Items\n";
    if (m.reportWritten) out << "  a non-delivery report is in the Inbox\n";
  }
}

// A message-level problem or any undelivered recipient counts as a failure. An empty list counts
// as all delivered, so "nothing to send" exits with 0.
bool AllDelivered(const std::vector<MessageOutcome>& outcomes) {
  for (const MessageOutcome& m : outcomes) {
    if (!m.problem.empty()) return false;
    for (const RecipientOutcome& r : m.recipients)
      if (!r.delivered) return false;
  }
  return true;
}

// Logs the spooler on to the profile, allowing dialogs only when the context is interactive. Logon
// problems are printed but do not stop the flush. Returns 1 when the Outbox cannot be read or
// something was not delivered.
int Flush(const std::string& profile, StoreSession& s, ClientContext& context, std::ostream& out, std::ostream& err) {
  MapiSpooler spooler(profile);
  std::vector<std::string> problems;
  ConsoleWindow window{context.in, context.out, context.language.c_str()};
  spooler.Logon(reinterpret_cast<ULONG_PTR>(&window), context.interactive ? 0 : LOGON_NO_DIALOG, problems);
  for (const std::string& p : problems) err << "pellmail: " << p << "\n";
  std::vector<MessageOutcome> outcomes;
  if (HRESULT hr = spooler.FlushOutbox(s.store, outcomes); FAILED(hr)) {
    err << "pellmail: the Outbox cannot be read (" << Hex(hr) << ")\n";
    return 1;
  }
  PrintOutcomes(outcomes, out, err);
  if (outcomes.empty()) out << "nothing to send\n";
  return AllDelivered(outcomes) ? 0 : 1;
}

int SendCommand(const Options& o, ClientContext& context, std::ostream& out, std::ostream& err) {
  ComposedMessage message;
  std::string problem;
  // Parses each --to in order; the first malformed one stops with status 2 before any MAPI session
  // is opened.
  for (const std::string& to : o.values.count("--to") ? o.values.at("--to") : std::vector<std::string>{}) {
    RecipientSpec r;
    if (!ParseRecipient(to, r, problem)) {
      err << "pellmail: " << problem << "\n";
      return 2;
    }
    message.recipients.push_back(r);
  }
  if (message.recipients.empty()) {
    err << "pellmail: send needs at least one --to TYPE:ADDRESS\n";
    return 2;
  }
  message.subject = o.One("--subject");
  message.body = o.One("--body");
  // --body-file is read before --rtf-file, and each replaces the body. With both given, the RTF
  // file wins and bodyIsRtf ends up true. A read failure returns 1 before any session exists.
  for (const char* option : {"--body-file", "--rtf-file"}) {
    if (o.One(option).empty()) continue;
    if (std::error_code failure = sys::ReadWholeFile(o.One(option), message.body)) {
      err << "pellmail: cannot read " << o.One(option) << ": " << failure.message() << "\n";
      return 1;
    }
    message.bodyIsRtf = std::strcmp(option, "--rtf-file") == 0;
  }
  if (o.values.count("--attach")) message.attachments = o.values.at("--attach");
  const std::string profile = ProfileOf(o, context);
  StoreSession s;
  // The store is opened only after every argument has been checked.
  if (profile.empty() || !OpenDefaultStore(profile, s, err)) return 1;
  if (FAILED(SubmitToOutbox(s.store, message, problem))) {
    err << "pellmail: " << problem << "\n";
    return 1;
  }
  // Sending uses the same store session into which the message was just submitted.
  return Flush(profile, s, context, out, err);
}

// Resubmits messages left waiting in the Outbox, then flushes. The status is 1 when any message
// could not be resubmitted, even if the flush itself succeeded.
int FlushCommand(const Options& o, ClientContext& context, std::ostream& out, std::ostream& err) {
  const std::string profile = ProfileOf(o, context);
  StoreSession s;
  if (profile.empty() || !OpenDefaultStore(profile, s, err)) return 1;
  // What a send left waiting (no transport took it) goes out with an explicit
  // flush only, not with the next message sent.
  std::vector<std::string> notSubmitted;
  if (HRESULT hr = SubmitWaitingInOutbox(s.store, notSubmitted); FAILED(hr)) {
    err << "pellmail: the Outbox cannot be read (" << Hex(hr) << ")\n";
    return 1;
  }
  for (const std::string& p : notSubmitted) err << "pellmail: " << Cp1252ToUtf8(p) << "\n";
  const int flushed = Flush(profile, s, context, out, err);
  return notSubmitted.empty() ? flushed : 1;
}

// Shows only string and long properties, with a long printed in hex. Any other type, including the
// error type of a property that was not returned, prints empty.
std::string Cell(const SPropValue& v) {
  switch (PROP_TYPE(v.ulPropTag)) {
    case PT_STRING8: return Cp1252ToUtf8(v.Value.lpszA);
    case PT_LONG: return Hex(v.Value.l);
    default: return "";
  }
}

// Logs the spooler on without dialogs before reading the session's status table, then prints one
// tab-separated line per row. Returns 1 when the logon reported problems, even though the table is
// still printed.
int StatusCommand(const Options& o, ClientContext& context, std::ostream& out, std::ostream& err) {
  const std::string profile = ProfileOf(o, context);
  StoreSession s;
  if (profile.empty() || !OpenDefaultStore(profile, s, err)) return 1;
  MapiSpooler spooler(profile);
  std::vector<std::string> problems;
  spooler.Logon(0, LOGON_NO_DIALOG, problems);
  for (const std::string& p : problems) err << "pellmail: " << p << "\n";
  IMAPITable* table = nullptr;
  s.session->GetStatusTable(0, &table);
  SRowSet* rows = nullptr;
  SizedTagArray<4> columns{PR_DISPLAY_NAME, PR_RESOURCE_TYPE, PR_STATUS_CODE, PR_STATUS_STRING};
  HrQueryAllRows(table, columns.get(), nullptr, nullptr, 0, &rows);
  table->Release();
  out << "display name\tstatus\tcode\n";
  for (ULONG r = 0; rows && r < rows->cRows; ++r) {
    const SPropValue* v = rows->aRow[r].lpProps;
    // The indices follow `columns`: 0 is the name, 3 the status string and 2 the code. Index 1,
    // the resource type, is fetched but not printed.
    out << Cell(v[0]) << "\t" << Cell(v[3]) << "\t" << Cell(v[2]) << "\n";
  }
  FreeProws(rows);
  return problems.empty() ? 0 : 1;
}

int ListCommand(const Options& o, ClientContext& context, std::ostream& out, std::ostream& err) {
  const std::string which = o.positional.empty() ? "" : o.positional[0];
  const std::string profile = ProfileOf(o, context);
  StoreSession s;
  if (profile.empty() || !OpenDefaultStore(profile, s, err)) return 1;
  IMAPIFolder* folder = nullptr;
  // Any word other than sent, inbox or outbox maps to MAPI_E_INVALID_PARAMETER and so to the usage
  // text with status 2.
  HRESULT hr = which == "sent" ? OpenSentItems(s.store, &folder)
               : which == "inbox" ? OpenInbox(s.store, &folder)
               : which == "outbox" ? OpenOutbox(s.store, &folder)
                                   : MAPI_E_INVALID_PARAMETER;
  if (hr == MAPI_E_INVALID_PARAMETER) {
    err << Usage();
    return 2;
  }
  if (FAILED(hr)) {
    err << "pellmail: the folder " << which << " cannot be opened (" << Hex(hr) << ")\n";
    return 1;
  }
  IMAPITable* table = nullptr;
  folder->GetContentsTable(0, &table);
  SRowSet* rows = nullptr;
  SizedTagArray<3> columns{PR_ENTRYID, PR_SUBJECT, PR_MESSAGE_CLASS};
  HrQueryAllRows(table, columns.get(), nullptr, nullptr, 0, &rows);
  table->Release();
  for (ULONG r = 0; rows && r < rows->cRows; ++r) {
    const SPropValue* v = rows->aRow[r].lpProps;
    out << Cell(v[2]) << "\t" << Cell(v[1]) << "\n";
    // Without --full, only the message class and the subject are printed. With it, each message is
    // opened by its entry ID to list recipients and the plain body; a message that cannot be
    // opened is skipped without a message.
    if (!o.Has("--full")) continue;
    ULONG type = 0;
    IUnknown* object = nullptr;
    if (FAILED(s.store->OpenEntry(v[0].Value.bin.cb, v[0].Value.bin.lpb, nullptr, 0, &type, &object))) continue;
    auto* message = static_cast<IMessage*>(object);
    IMAPITable* recipients = nullptr;
    SRowSet* recipientRows = nullptr;
    SizedTagArray<2> recipientColumns{PR_ADDRTYPE, PR_EMAIL_ADDRESS};
    if (SUCCEEDED(message->GetRecipientTable(0, &recipients))) {
      HrQueryAllRows(recipients, recipientColumns.get(), nullptr, nullptr, 0, &recipientRows);
      recipients->Release();
    }
    // Each recipient line is "to TYPE:ADDRESS", taken from the two columns in recipientColumns
    // order.
    for (ULONG k = 0; recipientRows && k < recipientRows->cRows; ++k)
      out << "  to " << Cell(recipientRows->aRow[k].lpProps[0]) << ":" << Cell(recipientRows->aRow[k].lpProps[1])
          << "\n";
    FreeProws(recipientRows);
    SPropValue* body = nullptr;
    // The body is printed only when the returned value really carries the PR_BODY tag.
    if (SUCCEEDED(HrGetOneProp(message, PR_BODY, &body)) && body->ulPropTag == PR_BODY)
      out << Cp1252ToUtf8(body->Value.lpszA) << "\n";
    MAPIFreeBuffer(body);
    message->Release();
  }
  FreeProws(rows);
  folder->Release();
  return 0;
}

}  // namespace

// The usage text is written to err on every usage mistake, together with exit status 2.
std::string Usage() {
  return "usage: pellmail [--profile NAME] [--lang de|en] COMMAND ...\n"
         "  profile list | profile create NAME [--store PATH] [--default]\n"
         "  register [LIBRARY]             merge the transport into MAPISVC.INF\n"
         "  service add                    add the VELKOR Transport to the profile\n"
         "  service configure [--read-only] [--server H] [--port N] [--user U] [--password P]\n"
         "                    [--reply-to ADDRESS] [--fax-mailbox ADDRESS]\n"
         "  send --to TYPE:ADDRESS... [--subject S] [--body TEXT | --body-file F | --rtf-file F]\n"
         "       [--attach FILE]...       compose into the Outbox and send\n"
         "  flush                          send what the Outbox holds\n"
         "  status                         the status table\n"
         "  list sent|inbox|outbox [--full]\n";
}

// args[0] is the command. The options after it are parsed once for all commands, so an option that
// a command does not use is accepted without complaint. A parse error or an unknown command
// returns 2.
int RunCommand(const std::vector<std::string>& args, ClientContext& context, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << Usage();
    return 2;
  }
  Options options;
  std::string problem;
  if (!ParseOptions(args, 1, options, problem)) {
    err << "pellmail: " << problem << "\n";
    return 2;
  }
  // --lang applies to every command: "de" selects German and any other value English, e.g. "--lang
  // fr" gives "en".
  if (!options.One("--lang").empty()) context.language = options.One("--lang") == "de" ? "de" : "en";
  const std::string& command = args[0];
  if (command == "profile") return ProfileCommand(options, context, out, err);
  if (command == "register") return RegisterCommand(options, context, out, err);
  if (command == "service") return ServiceCommand(options, context, out, err);
  if (command == "send") return SendCommand(options, context, out, err);
  if (command == "flush") return FlushCommand(options, context, out, err);
  if (command == "status") return StatusCommand(options, context, out, err);
  if (command == "list") return ListCommand(options, context, out, err);
  err << Usage();
  return 2;
}

}  // namespace mailclient
