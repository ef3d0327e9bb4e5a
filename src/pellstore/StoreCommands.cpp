// Every command logs on (or works on the profiles directly), does its one
// thing and renders through Emit, so human and JSON output stay in one place.
#include "pellstore/StoreCommands.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <ostream>

#include "mapi/ErrorName.h"
#include "mapi/MapiWrapper.h"
#include "mapi/PropRender.h"
#include "platform/mapi/MapiGuids.h"
#include "platform/mapi/MapiSession.h"
#include "platform/mapi/MapiUtil.h"
#include "platform/mapi/MessageStore.h"
#include "platform/mapi/ProfileAdmin.h"
#include "platform/mapi/PropNames.h"
#include "platform/mapi/PropTags.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/SysPaths.h"

using namespace mapi;
using nlohmann::json;

namespace {

// Only human output cuts binary values short; JSON output always carries the full value text.
constexpr size_t kHumanBinaryLimit = 64;

// Every command gets it by reference; it holds references, so it must not outlive the options and
// streams given to RunStoreCommand.
struct Context {
  const StoreCommandOptions& options;
  std::ostream& out;
  std::ostream& err;
};

// A failure that ends the command with a message and exit code 1.
struct CommandError {
  // RunStoreCommand prints it after a "pellstore: " prefix. Commands build it from the offending
  // name or path and, where a call failed, that error's name.
  std::string text;
};

// JSON strings must be UTF-8; 8-bit store texts are taken as Windows-1252's
// Latin-1 part when they are not.
std::string JsonText(const std::string& text) {
  // Serializing the string is the test: with the library's default strict handling, dump throws on
  // bytes that are not valid UTF-8, so valid text comes back unchanged.
  json probe = text;
  try {
    (void)probe.dump();
    return text;
  } catch (const json::exception&) {
    // Each byte is taken as the code point of the same number and encoded as UTF-8. Bytes below
    // 0x80 stay as they are, and the others become two bytes: 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9
    // (0x80 | 0x29).
    std::string out;
    for (unsigned char c : text) {
      if (c < 0x80) out.push_back(static_cast<char>(c));
      else {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
    }
    return out;
  }
}

// Fixed eight-digit upper-case hex, e.g. 0x0037001E; the 11 characters, counting the terminator,
// fit the 16-byte buffer.
std::string TagText(ULONG tag) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", tag);
  return buf;
}

// Falls back to the hex tag when PropTagName has no name, so unnamed properties still get a column
// header or JSON key.
std::string NameOf(ULONG tag) {
  std::string name = PropTagName(tag);
  return name.empty() ? TagText(tag) : name;
}

// Error values print as the error's name. In human mode a binary value longer than
// kHumanBinaryLimit shows only the hex of its first 64 bytes and its real size, so a 200-byte
// value ends in "... (200 bytes)". Everything else goes through PropToText.
std::string ValueText(const SPropValue& v, bool human) {
  if (PROP_TYPE(v.ulPropTag) == PT_ERROR) return ErrorName(v.Value.err);
  if (human && PROP_TYPE(v.ulPropTag) == PT_BINARY && v.Value.bin.cb > kHumanBinaryLimit)
    return BinToHex(v.Value.bin.lpb, kHumanBinaryLimit) + "... (" + std::to_string(v.Value.bin.cb) + " bytes)";
  return PropToText(&v);
}

// An empty options.profile passes a null name with MAPI_USE_DEFAULT alone; a named profile adds
// MAPI_EXPLICIT_PROFILE. The password is always empty, and a failure becomes a CommandError naming
// the profile or "the default profile".
MapiSession Logon(const Context& ctx) {
  IMAPISession* session = nullptr;
  const char* name = ctx.options.profile.empty() ? nullptr : ctx.options.profile.c_str();
  HRESULT hr = MAPILogonEx(0, name, "", MAPI_USE_DEFAULT | (name ? MAPI_EXPLICIT_PROFILE : 0), &session);
  if (FAILED(hr))
    throw CommandError{"cannot log on to " + (name ? "profile " + ctx.options.profile : std::string("the default profile")) +
                       ": " + ErrorName(hr)};
  return MapiSession(session);
}

// Returns the default store when the session can open it. Otherwise it never returns normally and
// only searches for a reason to report.
IMsgStorePtr DefaultStore(const Context& ctx, const MapiSession& session) {
  IMsgStorePtr store = session.OpenDefaultStore();
  if (store) return store;
  // Say why: no default store in the profile, or the file and its problem.
  std::string profile = ctx.options.profile;
  // These return codes are not checked: if no profile or store list can be read, the list stays
  // empty and the final "no default message store" error is thrown.
  if (profile.empty()) ProfileAdmin::GetDefaultProfile(profile);
  std::vector<StoreEntry> stores;
  ProfileAdmin::ListStores(profile, stores);
  for (const StoreEntry& s : stores) {
    // Only the first store marked default is examined. It is opened again just to learn the
    // problem text, released at once, and the loop throws on that first pass.
    if (!s.isDefault) continue;
    IMsgStore* raw = nullptr;
    std::string problem;
    HRESULT hr = OpenMessageStore(s.path, 0, &raw, problem);
    if (raw) raw->Release();
    throw CommandError{problem.empty() ? "cannot open message store " + s.path + ": " + ErrorName(hr) : problem};
  }
  throw CommandError{"profile " + profile + " has no default message store"};
}

// Folder by path of display names below the IPM subtree ("" is the subtree).
IMAPIFolderPtr FolderByPath(const IMsgStorePtr& store, const std::string& path) {
  // Segments are split on '/' and empty ones are skipped, so "Inbox//Reports/" walks like
  // "Inbox/Reports": first "Inbox" (start moves to 6), then "Reports" (start reaches the end).
  // Each segment is looked up by display name in column 0 of the current folder's hierarchy table,
  // and the entry id in column 1 of that row is opened.
  IMAPIFolderPtr folder = store.GetIPMRoot();
  size_t start = 0;
  while (start < path.size()) {
    size_t slash = path.find('/', start);
    std::string name = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    start = slash == std::string::npos ? path.size() : slash + 1;
    if (name.empty()) continue;
    MapiRowSet rows = folder.HierarchyTable().QueryAll({PR_DISPLAY_NAME, PR_ENTRYID});
    int row = rows.FindRow(0, name);
    // The message shows the whole path, not only the segment that was not found.
    if (row < 0) throw CommandError{"no folder " + path};
    folder = AsFolder(folder.OpenEntryv(rows.Cell(row, 1)));
  }
  return folder;
}

// Each pair of hex digits becomes one byte, so "0A1F" gives 0x0A 0x1F; an empty string gives an
// empty id.
EntryId EntryIdFromHex(const std::string& hex) {
  std::string bytes;
  // An odd length is refused before parsing, so every substr below takes exactly two characters.
  if (hex.size() % 2) throw CommandError{"entry id must be hexadecimal: " + hex};
  for (size_t i = 0; i < hex.size(); i += 2) {
    char* end = nullptr;
    std::string pair = hex.substr(i, 2);
    long v = std::strtol(pair.c_str(), &end, 16);
    // strtol stops at the first character that is not a hex digit; anything left over in the pair
    // means the input is not hex.
    if (*end) throw CommandError{"entry id must be hexadecimal: " + hex};
    bytes.push_back(static_cast<char>(v));
  }
  return EntryId(bytes.data(), static_cast<ULONG>(bytes.size()));
}

int CmdProfiles(const Context& ctx) {
  std::vector<std::string> names;
  if (HRESULT hr = ProfileAdmin::ListProfiles(names); FAILED(hr)) throw CommandError{"cannot read profiles: " + ErrorName(hr)};
  std::string def;
  // Its result is ignored: with no default profile, def stays empty and no name is marked.
  ProfileAdmin::GetDefaultProfile(def);
  json list = json::array();
  for (const std::string& n : names) {
    if (ctx.options.json) list.push_back({{"name", JsonText(n)}, {"default", n == def}});
    else ctx.out << (n == def ? "* " : "  ") << n << "\n";
  }
  if (ctx.options.json) ctx.out << json{{"profiles", list}}.dump(2) << "\n";
  return 0;
}

int CmdProfileCreate(const Context& ctx, const std::vector<std::string>& args) {
  if (args.size() < 2) throw CommandError{"profile-create needs a NAME"};
  const std::string& name = args[1];
  // args[2], when given, is the store file; otherwise the store goes to NAME.store in
  // DefaultStoreDirectory().
  std::string path = args.size() > 2 ? args[2] : sys::JoinPath(DefaultStoreDirectory(), name + ".store");
  if (HRESULT hr = ProfileAdmin::CreateProfile(name); FAILED(hr))
    throw CommandError{"cannot create profile " + name + ": " + ErrorName(hr)};
  std::string section, problem;
  if (HRESULT hr = ProfileAdmin::AddStoreService(name, "Personal Folders", path, true, section, problem); FAILED(hr)) {
    // Deleting the new profile undoes the first step, so a failed store service leaves no
    // storeless profile behind.
    ProfileAdmin::DeleteProfile(name);
    throw CommandError{"cannot add the store to profile " + name + ": " + (problem.empty() ? ErrorName(hr) : problem)};
  }
  std::string def;
  // The new profile becomes the default only when no default can be read, e.g. when it is the
  // first profile.
  if (FAILED(ProfileAdmin::GetDefaultProfile(def))) ProfileAdmin::SetDefaultProfile(name);
  if (ctx.options.json) ctx.out << json{{"profile", JsonText(name)}, {"store", JsonText(path)}}.dump(2) << "\n";
  else ctx.out << "created profile " << name << " with store " << path << "\n";
  return 0;
}

// Serves both profile-delete (remove true) and profile-default. args[0] is the command's own name
// and appears in the usage message.
int CmdProfileSimple(const Context& ctx, const std::vector<std::string>& args, bool remove) {
  if (args.size() < 2) throw CommandError{args[0] + " needs a NAME"};
  HRESULT hr = remove ? ProfileAdmin::DeleteProfile(args[1]) : ProfileAdmin::SetDefaultProfile(args[1]);
  if (FAILED(hr)) throw CommandError{"profile " + args[1] + ": " + ErrorName(hr)};
  if (ctx.options.json) ctx.out << json{{remove ? "deleted" : "default", JsonText(args[1])}}.dump(2) << "\n";
  else ctx.out << (remove ? "deleted profile " : "default profile is now ") << args[1] << "\n";
  return 0;
}

int CmdStores(const Context& ctx) {
  std::string profile = ctx.options.profile;
  // With no profile in the options the default one is used, and having no default is an error.
  if (profile.empty() && FAILED(ProfileAdmin::GetDefaultProfile(profile))) throw CommandError{"there is no default profile"};
  std::vector<StoreEntry> stores;
  if (HRESULT hr = ProfileAdmin::ListStores(profile, stores); FAILED(hr))
    throw CommandError{"profile " + profile + ": " + ErrorName(hr)};
  json list = json::array();
  for (const StoreEntry& s : stores) {
    if (ctx.options.json)
      list.push_back({{"name", JsonText(s.displayName)}, {"path", JsonText(s.path)}, {"default", s.isDefault}});
    else ctx.out << (s.isDefault ? "* " : "  ") << s.displayName << "\t" << s.path << "\n";
  }
  if (ctx.options.json) ctx.out << json{{"profile", JsonText(profile)}, {"stores", list}}.dump(2) << "\n";
  return 0;
}

// Depth-first walk of the folder tree. In human mode each folder's line, indented by 2 * depth
// spaces, is printed before its subfolders, so the text reads as an outline. The JSON array is
// built from the same walk in both modes, and the recursion depth follows folder nesting.
json TreeOf(const IMAPIFolderPtr& folder, int depth, std::ostream* human) {
  json children = json::array();
  MapiRowSet rows = folder.HierarchyTable().QueryAll({PR_DISPLAY_NAME, PR_ENTRYID, PR_CONTENT_COUNT, PR_CONTAINER_CLASS});
  for (int r = 0; r < rows.RowCount(); ++r) {
    std::string name = PropToText(rows.Cell(r, 0));
    long count = static_cast<long>(PropToNumber(rows.Cell(r, 2)));
    const SPropValue* cls = rows.Cell(r, 3);
    // Only an 8-bit string container class is shown; a missing cell or any other type gives an
    // empty class.
    std::string container = cls && PROP_TYPE(cls->ulPropTag) == PT_STRING8 ? cls->Value.lpszA : "";
    if (human) *human << std::string(2 * depth, ' ') << name << " (" << count << ")" << (container.empty() ? "" : " " + container) << "\n";
    // Every subfolder is opened so the walk can recurse, so the whole hierarchy below the given
    // folder is read.
    IMAPIFolderPtr child = AsFolder(folder.OpenEntryv(rows.Cell(r, 1)));
    children.push_back({{"name", JsonText(name)},
                        {"messages", count},
                        {"class", JsonText(container)},
                        {"entryid", PropToText(rows.Cell(r, 1))},
                        {"folders", TreeOf(child, depth + 1, human)}});
  }
  return children;
}

int CmdTree(const Context& ctx) {
  MapiSession session = Logon(ctx);
  IMsgStorePtr store = DefaultStore(ctx, session);
  std::string storeName = store.GetStrPropSoft(PR_DISPLAY_NAME);
  if (!ctx.options.json) ctx.out << storeName << "\n";
  // Starting at depth 1 indents top-level folders by two spaces under the store name. A null
  // stream turns off text output in JSON mode.
  json tree = TreeOf(store.GetIPMRoot(), 1, ctx.options.json ? nullptr : &ctx.out);
  if (ctx.options.json) ctx.out << json{{"store", JsonText(storeName)}, {"folders", tree}}.dump(2) << "\n";
  return 0;
}

int CmdContents(const Context& ctx, const std::vector<std::string>& args) {
  if (args.size() < 2) throw CommandError{"contents needs a FOLDER"};
  // Extra arguments name the columns in output order. A name that PropTagFromName does not know
  // stops the command before logon.
  std::vector<ULONG> columns;
  for (size_t i = 2; i < args.size(); ++i) {
    ULONG tag = 0;
    if (!PropTagFromName(args[i], tag)) throw CommandError{"unknown column " + args[i]};
    columns.push_back(tag);
  }
  if (columns.empty()) columns = {PR_ENTRYID, PR_SUBJECT, PR_MESSAGE_CLASS, PR_MESSAGE_FLAGS};
  MapiSession session = Logon(ctx);
  IMAPIFolderPtr folder = FolderByPath(DefaultStore(ctx, session), args[1]);
  MapiRowSet rows = folder.ContentsTable().QueryAll(columns);
  json list = json::array();
  if (!ctx.options.json) {
    for (size_t c = 0; c < columns.size(); ++c) ctx.out << (c ? "\t" : "") << NameOf(columns[c]);
    ctx.out << "\n";
  }
  for (int r = 0; r < rows.RowCount(); ++r) {
    json row = json::object();
    for (size_t c = 0; c < columns.size(); ++c) {
      const SPropValue* cell = rows.Cell(r, static_cast<int>(c));
      // A cell that is absent or holds an error counts as missing: it is an empty field in text
      // and null in JSON.
      bool missing = !cell || PROP_TYPE(cell->ulPropTag) == PT_ERROR;
      std::string text = missing ? "" : ValueText(*cell, !ctx.options.json);
      // Keys come from NameOf, so a column named twice yields one key holding the later value.
      if (ctx.options.json) row[NameOf(columns[c])] = missing ? json(nullptr) : json(JsonText(text));
      else ctx.out << (c ? "\t" : "") << text;
    }
    if (ctx.options.json) list.push_back(row);
    else ctx.out << "\n";
  }
  if (ctx.options.json) ctx.out << json{{"folder", JsonText(args[1])}, {"rows", list}}.dump(2) << "\n";
  return 0;
}

// GetProps with no tag list asks for every property; if it fails, the list is empty and nothing is
// printed. The MapiBuffer holds the returned array until the function ends. In text mode each line
// is the indent, hex tag, name and value.
json PropsOf(IMAPIProp* object, const Context& ctx, const std::string& indent) {
  ULONG count = 0;
  SPropValue* values = nullptr;
  json list = json::array();
  if (FAILED(object->GetProps(nullptr, 0, &count, &values))) return list;
  MapiBuffer<SPropValue> owned(values);
  for (ULONG i = 0; i < count; ++i) {
    const SPropValue& v = values[i];
    std::string text = ValueText(v, !ctx.options.json);
    // Here "name" is the raw PropTagName result, which may be empty, while text mode falls back to
    // the hex tag.
    if (ctx.options.json) list.push_back({{"tag", TagText(v.ulPropTag)}, {"name", PropTagName(v.ulPropTag)}, {"value", JsonText(text)}});
    else ctx.out << indent << TagText(v.ulPropTag) << " " << NameOf(v.ulPropTag) << " = " << text << "\n";
  }
  return list;
}

// Reads every row with the table's default columns. In text mode it prints a title line with the
// row count, then each value indented, with a "- " prefix for column 0. Error cells are skipped in
// both modes. A failed query returns an empty list and prints nothing.
json RowsOf(IMAPITable* table, const Context& ctx, const std::string& title) {
  json list = json::array();
  SRowSet* raw = nullptr;
  if (FAILED(HrQueryAllRows(table, nullptr, nullptr, nullptr, 0, &raw))) return list;
  RowSetBuffer rows(raw);
  if (!ctx.options.json) ctx.out << title << ": " << rows->cRows << "\n";
  for (ULONG r = 0; r < rows->cRows; ++r) {
    json row = json::object();
    for (ULONG c = 0; c < rows->aRow[r].cValues; ++c) {
      const SPropValue& v = rows->aRow[r].lpProps[c];
      if (PROP_TYPE(v.ulPropTag) == PT_ERROR) continue;
      std::string text = ValueText(v, !ctx.options.json);
      if (ctx.options.json) row[NameOf(v.ulPropTag)] = JsonText(text);
      else ctx.out << "  " << (c ? "  " : "- ") << NameOf(v.ulPropTag) << " = " << text << "\n";
    }
    list.push_back(row);
  }
  return list;
}

// Text output is written as the properties and tables are read; JSON is gathered into result and
// written once at the end.
int CmdShow(const Context& ctx, const std::vector<std::string>& args) {
  if (args.size() < 2) throw CommandError{"show needs an ENTRYID"};
  MapiSession session = Logon(ctx);
  CGenMapiPropPtr object = session.OpenEntry(EntryIdFromHex(args[1]));
  json result = {{"properties", PropsOf(object.Get(), ctx, "")}};
  void* raw = nullptr;
  // Only an object that answers IID_IMessage gets recipients and attachments. Each table is added
  // only when it opens, so either key may be absent from the JSON.
  if (SUCCEEDED(object->QueryInterface(IID_IMessage, &raw))) {
    MapiPtr<IMessage> message(static_cast<IMessage*>(raw));
    IMAPITable* table = nullptr;
    if (SUCCEEDED(message->GetRecipientTable(0, &table))) {
      MapiPtr<IMAPITable> owned(table);
      result["recipients"] = RowsOf(table, ctx, "recipients");
    }
    if (SUCCEEDED(message->GetAttachmentTable(0, &table))) {
      MapiPtr<IMAPITable> owned(table);
      result["attachments"] = RowsOf(table, ctx, "attachments");
    }
  }
  if (ctx.options.json) ctx.out << result.dump(2) << "\n";
  return 0;
}

int CmdSaveAttachment(const Context& ctx, const std::vector<std::string>& args) {
  if (args.size() < 4) throw CommandError{"save-attachment needs ENTRYID NUM FILE"};
  MapiSession session = Logon(ctx);
  CGenMapiPropPtr object = session.OpenEntry(EntryIdFromHex(args[1]));
  void* raw = nullptr;
  if (FAILED(object->QueryInterface(IID_IMessage, &raw))) throw CommandError{"entry is not a message"};
  MapiPtr<IMessage> message(static_cast<IMessage*>(raw));
  IAttach* attach = nullptr;
  char* end = nullptr;
  unsigned long num = std::strtoul(args[2].c_str(), &end, 10);
  // An empty argument or trailing characters are refused; the parsed number goes to OpenAttach as
  // is.
  if (*end || args[2].empty()) throw CommandError{"attachment number must be a number: " + args[2]};
  if (HRESULT hr = message->OpenAttach(static_cast<ULONG>(num), nullptr, 0, &attach); FAILED(hr))
    throw CommandError{"no attachment " + args[2] + ": " + ErrorName(hr)};
  CGenMapiPropPtr attachment(attach);
  IUnknown* unknown = nullptr;
  if (HRESULT hr = attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0, &unknown); FAILED(hr))
    throw CommandError{"attachment " + args[2] + " has no data: " + ErrorName(hr)};
  MapiPtr<IStream> stream(static_cast<IStream*>(unknown));
  std::string bytes;
  // The stream is read in 64 KiB pieces until a read fails or returns nothing. The whole
  // attachment is collected in memory before it is written.
  char buffer[65536];
  ULONG read = 0;
  while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &read)) && read) bytes.append(buffer, read);
  // The file is written in one WriteFileAtomically call with mode 0644; its error code's message
  // becomes the command's error.
  if (std::error_code ec = sys::WriteFileAtomically(args[3], bytes, 0644))
    throw CommandError{"cannot write " + args[3] + ": " + ec.message()};
  if (ctx.options.json) ctx.out << json{{"file", JsonText(args[3])}, {"bytes", bytes.size()}}.dump(2) << "\n";
  else ctx.out << "saved " << bytes.size() << " bytes to " << args[3] << "\n";
  return 0;
}

// args[1] is the parent's path ("" for the IPM subtree itself) and args[2] the new folder's name;
// the new folder's entry id is printed in hex.
int CmdMkdir(const Context& ctx, const std::vector<std::string>& args) {
  if (args.size() < 3) throw CommandError{"mkdir needs PARENT NAME"};
  MapiSession session = Logon(ctx);
  IMAPIFolderPtr parent = FolderByPath(DefaultStore(ctx, session), args[1]);
  IMAPIFolderPtr folder = parent.CreateFolder(args[2]);
  std::string id = folder.GetEntryId().Hex();
  if (ctx.options.json) ctx.out << json{{"folder", JsonText(args[2])}, {"entryid", id}}.dump(2) << "\n";
  else ctx.out << "created folder " << args[2] << " " << id << "\n";
  return 0;
}

}  // namespace

// args must not be empty: args[0] selects the command, and the whole vector is handed to it.
int RunStoreCommand(const std::vector<std::string>& args, const StoreCommandOptions& options, std::ostream& out,
                    std::ostream& err) {
  Context ctx{options, out, err};
  // MAPI is initialized before any command runs. Uninit's destructor calls MAPIUninitialize on
  // every way out of this function, after the command's sessions and objects, which are locals of
  // the Cmd functions, are already gone.
  MAPIInitialize(nullptr);
  struct Uninit {
    ~Uninit() { MAPIUninitialize(); }
  } uninit;
  using Command = std::function<int()>;
  // Built on each call. The lambdas capture ctx and args by reference, which holds because the map
  // lives only during this call.
  const std::map<std::string, Command> commands = {
      {"profiles", [&] { return CmdProfiles(ctx); }},
      {"profile-create", [&] { return CmdProfileCreate(ctx, args); }},
      {"profile-delete", [&] { return CmdProfileSimple(ctx, args, true); }},
      {"profile-default", [&] { return CmdProfileSimple(ctx, args, false); }},
      {"stores", [&] { return CmdStores(ctx); }},
      {"tree", [&] { return CmdTree(ctx); }},
      {"contents", [&] { return CmdContents(ctx, args); }},
      {"show", [&] { return CmdShow(ctx, args); }},
      {"save-attachment", [&] { return CmdSaveAttachment(ctx, args); }},
      {"mkdir", [&] { return CmdMkdir(ctx, args); }},
  };
  auto found = commands.find(args[0]);
  if (found == commands.end()) {
    err << "pellstore: unknown command " << args[0] << "\n";
    // Exit code 2 marks an unknown command and 1 a caught failure; otherwise the result is the
    // command's own, 0 for every command here.
    return 2;
  }
  try {
    return found->second();
  } catch (const CommandError& e) {
    err << "pellstore: " << e.text << "\n";
  } catch (const CMAPIException& e) {
    // The exception's context, when present, comes before its description. Exception types other
    // than these two are not caught here.
    err << "pellstore: " << (e.Context().empty() ? "" : e.Context() + ": ") << e.Describe() << "\n";
  }
  return 1;
}
