// The import pass of VOdediVuraza: journal records into the send and receive
// folders, outcome notices to senders, received faxes to their users.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>

#include "gateway/import/CFaxResponses.h"
#include "gateway/import/ContactFolders.h"
#include "gateway/import/DbfTable.h"
#include "gateway/import/FaxRecordText.h"
#include "gateway/import/VOdediVuraza.h"
#include "gateway/shell/GatewaySettings.h"
#include "platform/mapi/MapiGuids.h"
#include "platform/mapi/MapiMemory.h"
#include "platform/mapi/MapiUtil.h"
#include "platform/mapi/PropTags.h"
#include "platform/sys/ComputerName.h"
#include "platform/sys/SysPaths.h"
#include "trace/TraceLine.h"

using namespace mapi;

namespace {

constexpr ULONG kSubject = PROP_TAG(PT_STRING8, 0x0037);
constexpr ULONG kSenderName = PROP_TAG(PT_STRING8, 0x0C1A);
constexpr ULONG kSentRepresentingName = PROP_TAG(PT_STRING8, 0x0042);
constexpr ULONG kSentRepresentingEmail = PROP_TAG(PT_STRING8, 0x0065);
constexpr ULONG kSentRepresentingAddrType = PROP_TAG(PT_STRING8, 0x0064);
constexpr ULONG kSenderAddrType = PROP_TAG(PT_STRING8, 0x0C1E);
constexpr ULONG kOriginalSenderName = PROP_TAG(PT_STRING8, 0x005A);
constexpr ULONG kOriginalSenderAddrType = PROP_TAG(PT_STRING8, 0x0066);
constexpr ULONG kMessageClass = PROP_TAG(PT_STRING8, 0x001A);
constexpr ULONG kBody = PROP_TAG(PT_STRING8, 0x1000);
constexpr ULONG kMessageFlags = PROP_TAG(PT_LONG, 0x0E07);
constexpr ULONG kMsgFlagUnmodified = 2;
constexpr ULONG kFaxTimeTags[] = {
    PROP_TAG(PT_SYSTIME, 0x3007), PROP_TAG(PT_SYSTIME, 0x0010), PROP_TAG(PT_SYSTIME, 0x002A),
    PROP_TAG(PT_SYSTIME, 0x0039), PROP_TAG(PT_SYSTIME, 0x0048), PROP_TAG(PT_SYSTIME, 0x004E),
    PROP_TAG(PT_SYSTIME, 0x0055), PROP_TAG(PT_SYSTIME, 0x0E06)};

// Columns of the contents table a pass works from: what finds a record's
// message and tells whether it changed. The receive folder also reads the
// forwards still owed.
enum Column { kEntryIdColumn, kKeyColumn, kSubjectColumn, kForwardColumn };

// A filed message as a pass knows it.
struct FiledFax {
  EntryId id;
  std::string subject;
  std::string forwardTo;  // recipients still owed the forward, one a line
};

std::string TextCell(const SPropValue* cell) {
  return cell && PROP_TYPE(cell->ulPropTag) == PT_STRING8 && cell->Value.lpszA ? cell->Value.lpszA : "";
}

// One of the two fax folders during a pass.
struct FaxFolder {
  IMAPIFolderPtr folder;
  ULONG keyTag = 0, statusTag = 0, dateTag = 0, fileTag = 0;
  ULONG forwardTag = 0;  // receive folder only
  MapiRowSet rows;
  // Messages made or changed earlier in this pass: a key seen twice makes one
  // message, and the row read at the start is no longer the truth.
  std::map<std::string, FiledFax> made;
  bool changed = false;  // a message deleted

  // The message with `key`; false when none.
  bool Find(const std::string& key, FiledFax& fax) {
    if (auto hit = made.find(key); hit != made.end()) {
      fax = hit->second;
      return true;
    }
    int row = rows.FindRow(kKeyColumn, key);
    if (row < 0) return false;
    fax.id = EntryId(rows.Cell(row, kEntryIdColumn));
    fax.subject = TextCell(rows.Cell(row, kSubjectColumn));
    fax.forwardTo = forwardTag ? TextCell(rows.Cell(row, kForwardColumn)) : std::string();
    return !fax.id.Empty();
  }
};

// The store's change number for the folder's contents; none when the store
// keeps none, and then the table is read every pass.
std::optional<int64_t> ContentsChangeNumber(const IMAPIFolderPtr& folder) {
  SPropValue* value = nullptr;
  if (FAILED(HrGetOneProp(folder.Get(), PR_CONTENTS_CHANGE_NUMBER, &value)) || !value) return std::nullopt;
  MapiBuffer<SPropValue> owned(value);
  if (PROP_TYPE(value->ulPropTag) != PT_I8) return std::nullopt;
  return value->Value.li;
}

// `forwards`: the folder whose messages may still owe forwards. The rows the
// last pass read are taken over when nobody changed the folder since; the
// number is read before the table, so a change in between only costs a
// read in the next pass.
FaxFolder OpenFaxFolder(const MapiSession& session, const std::string& entryId, const std::string& nameSuffix,
                        bool forwards, KeptFolderRows& kept) {
  FaxFolder f;
  if (!entryId.empty()) f.folder = session.OpenFolderById(EntryId(entryId.data(), static_cast<ULONG>(entryId.size())));
  if (!f.folder) throw CMAPIException(nullptr, MAPI_E_NOT_FOUND, "OpenFolderById");
  f.keyTag = f.folder.GetIDFromName(PS_PUBLIC_STRINGS, "FritzRecordNr", PT_STRING8);
  f.statusTag = f.folder.GetIDFromName(PS_PUBLIC_STRINGS, "FritzStatus", PT_STRING8);
  f.dateTag = f.folder.GetIDFromName(PS_PUBLIC_STRINGS, "FritzDate" + nameSuffix, PT_STRING8);
  f.fileTag = f.folder.GetIDFromName(PS_PUBLIC_STRINGS, "FritzFile" + nameSuffix, PT_STRING8);
  std::vector<ULONG> columns = {PR_ENTRYID, f.keyTag, kSubject};
  if (forwards) {
    f.forwardTag = f.folder.GetIDFromName(PS_PUBLIC_STRINGS, "FritzForwardTo", PT_STRING8);
    columns.push_back(f.forwardTag);
  }
  const std::optional<int64_t> number = ContentsChangeNumber(f.folder);
  if (number && kept.folderId == entryId && kept.columns == columns && kept.changeNumber == *number) {
    f.rows = std::move(kept.rows);
  } else {
    f.rows = f.folder.ContentsTable().QueryAll(columns);
  }
  kept = KeptFolderRows{entryId, number.value_or(-1), std::move(columns), MapiRowSet()};
  return f;
}

// Hands the rows back for the next pass, unless this pass changed the folder
// (its number moved on; the rows would only be read again).
void KeepRows(FaxFolder& folder, KeptFolderRows& kept) {
  if (folder.made.empty() && !folder.changed && kept.changeNumber >= 0) kept.rows = std::move(folder.rows);
}

SPropValue Text(ULONG tag, const std::string& value) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.lpszA = const_cast<char*>(value.c_str());
  return v;
}

std::string LastComponent(const std::string& path) {
  auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirectoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool Readable(const std::string& path) {
  return !path.empty() && ::access(path.c_str(), R_OK) == 0;
}

// The fax document of a record and its ".tif" sibling, as far as they exist.
struct FaxDocument {
  std::string path;
  std::string tif;
  std::vector<std::string> Paths() const {
    std::vector<std::string> out;
    if (!path.empty()) out.push_back(path);
    if (!tif.empty()) out.push_back(tif);
    return out;
  }
};

FaxDocument FindFaxDocument(const std::string& file, const std::string& journalPath) {
  FaxDocument doc;
  if (Readable(file)) doc.path = file;
  else if (std::string beside = sys::JoinPath(DirectoryOf(journalPath), LastComponent(file)); Readable(beside))
    doc.path = beside;
  if (doc.path.empty()) return doc;
  auto dot = doc.path.rfind('.');
  auto slash = doc.path.rfind('/');
  std::string tif = (dot == std::string::npos || (slash != std::string::npos && dot < slash) ? doc.path
                                                                                            : doc.path.substr(0, dot)) +
                    ".tif";
  if (tif != doc.path && Readable(tif)) doc.tif = tif;
  return doc;
}

void Attach(CGenMapiPropPtr& message, const std::string& path, const std::string& name) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return;
  HRESULT hr = message.AddFileAttachment(file.get(), name, nullptr);
  if (FAILED(hr)) throw CMAPIException(message.Get(), hr, "AddFileAttachment");
}

// The subject a record's message carries.
std::string RecordSubject(const JournalFieldLookup& field) {
  const std::string statusText = import::FaxStatusText(import::TrimBoth(field("STATUS")));
  std::string remote = import::TrimEnd(field("RECEIVEID"));
  if (remote.empty()) remote = field("RUFNUMMER");
  return import::FaxSubject(remote, field("MYNUMBER"), field("KOMMENTAR"), statusText);
}

}  // namespace

// What the mails of one journal record are made from. The fax document and
// the body are looked for only when a mail goes out: an unchanged record
// costs no file system call.
struct RecordMailParts {
  std::string key;
  std::string subject;
  JournalFieldLookup field;   // as the journal holds it
  JournalFieldLookup lookup;  // plain text, for templates
  std::string journalPath;
  const import::DbfRecord* record = nullptr;

  const FaxDocument& Document() const {
    if (!document) document = FindFaxDocument(field("DATEI"), journalPath);
    return *document;
  }
  // The message's plain-text body: every field as "NAME = value".
  const std::string& Body() const {
    if (body.empty())
      for (const import::DbfField& f : record->fields) body += f.descriptor->name + " = " + f.value + "\r\n";
    return body;
  }

 private:
  mutable std::optional<FaxDocument> document;
  mutable std::string body;
};

namespace {

RecordMailParts MailParts(const import::DbfTable& journal, const import::DbfRecord& record, std::string key,
                          const std::string& journalPath) {
  RecordMailParts parts;
  parts.key = std::move(key);
  parts.field = [&journal, &record](std::string_view name) { return journal.GetField(record, name); };
  parts.lookup = [&journal, &record](std::string_view name) { return import::PlainText(journal.GetField(record, name)); };
  parts.journalPath = journalPath;
  parts.record = &record;
  parts.subject = RecordSubject(parts.field);
  return parts;
}

}  // namespace

void VOdediVuraza::Tick() {
  int a = countdown_;
  countdown_ = a - 1;
  if (a < 0) {
    ShowStatus("Checking for Import");
    ImportPass(0);
    countdown_ = settings_.importSeconds.load();
  } else {
    char text[64];
    std::snprintf(text, sizeof text, "Import in %d Seconds", a - 1);
    ShowStatus(text);
  }
}

bool VOdediVuraza::JournalChanged(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  struct stat st {};
  int rc = ::fstat(fd, &st);
  ::close(fd);
  if (rc != 0) return true;
  constexpr uint64_t kUnixEpochIn1601 = 116444736000000000ULL;
  uint64_t time = kUnixEpochIn1601 + static_cast<uint64_t>(st.st_mtim.tv_sec) * 10000000ULL +
                  static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100;
  auto high = static_cast<int32_t>(time >> 32);
  auto low = static_cast<int32_t>(time & 0xFFFFFFFFu);
  if (settings_.changeFritzHigh.load() == high && settings_.changeFritzLow.load() == low) return false;
  seenJournalTime_ = {high, low};
  return true;
}

void VOdediVuraza::CommitJournalTime() {
  if (!seenJournalTime_) return;
  settings_.changeFritzHigh = seenJournalTime_->first;
  settings_.changeFritzLow = seenJournalTime_->second;
  seenJournalTime_.reset();
  settings_.SaveValues({"ChangeFritzHigh", "ChangeFritzLow"});
}

bool VOdediVuraza::EnsureFaxFolders() {
  if (!session_) return false;
  if (!settings_.receiveFolderEntryId.Get().empty() && !settings_.sendFolderEntryId.Get().empty()) return true;
  try {
    IMsgStorePtr store = session_.OpenDefaultStore();
    if (!store) throw CMAPIException(nullptr, MAPI_E_NOT_FOUND, "OpenDefaultStore");
    IMAPIFolderPtr fax = store.GetIPMRoot().CreateFolder("Fax", OPEN_IF_EXISTS);
    const bool german = language_ == "de";
    const std::string receiveName = german ? "Eingang" : "Incomming";
    const std::string sendName = german ? "Ausgang" : "Outgoing";
    IMAPIFolderPtr receive = fax.CreateFolder(receiveName, OPEN_IF_EXISTS);
    IMAPIFolderPtr send = fax.CreateFolder(sendName, OPEN_IF_EXISTS);
    const std::string storeId = store.GetEntryId().Bytes();
    settings_.receiveFolderEntryId.Set(receive.GetEntryId().Bytes());
    settings_.receiveFolderStoreId.Set(storeId);
    settings_.receiveFolderName.Set(receiveName);
    settings_.sendFolderEntryId.Set(send.GetEntryId().Bytes());
    settings_.sendFolderStoreId.Set(storeId);
    settings_.sendFolderName.Set(sendName);
    if (!settings_.SaveValues({"ReceiveFolderEntryID", "ReceiveFolderStoreID", "ReceiveFolderName",
                               "SendFolderEntryID", "SendFolderStoreID", "SendFolderName"}))
      messages_.Activity("Error saving the fax folders");
    messages_.Activity("Fax folders created: Fax/" + receiveName + ", Fax/" + sendName);
    return true;
  } catch (const CMAPIException& e) {
    messages_.Activity("Error opening folders " + e.Describe());
    return false;
  }
}

void VOdediVuraza::ImportPass(int force) {
  std::lock_guard<std::mutex> serial(passMutex_);
  RunPass(force);
}

void VOdediVuraza::RunPass(int force) {
  if (!session_) return;
  const std::string journalPath = settings_.journalPath.Get();
  // The first check after a start reads the journal even when unchanged: the
  // mails still owed from before are known only from a pass.
  if (!JournalChanged(journalPath) && force == 0 && owedKnown_) {
    RetryUndelivered(journalPath);
    return;
  }
  owedKnown_ = true;
  // The change time is kept only once this pass is over: a gateway killed
  // half way through must look at the journal again when it comes back.
  struct CommitOnReturn {
    VOdediVuraza& self;
    ~CommitOnReturn() { self.CommitJournalTime(); }
  } commit{*this};
  const std::string computer = computerName_.empty() ? sys::ComputerName() : computerName_;
  TraceLine("Starting import...");
  if (journalPath.empty()) return;

  import::DbfTable journal;
  if (journal.Open(journalPath) != 0) {
    // Told once per path: the check comes round every few seconds, and a
    // fax program that has not written its journal yet is no new news.
    if (journalProblemTold_ != journalPath) {
      messages_.Activity("Datei " + journalPath + " kann nicht geöffnet werden");
      TraceLine("%s", journal.LastError().c_str());
      journalProblemTold_ = journalPath;
    }
    return;
  }
  journalProblemTold_.clear();

  FaxFolder receive, send;
  try {
    if (!EnsureFaxFolders()) return;
    receive = OpenFaxFolder(session_, settings_.receiveFolderEntryId.Get(), "", true, keptReceive_);
    send = OpenFaxFolder(session_, settings_.sendFolderEntryId.Get(), "\t", false, keptSend_);
  } catch (const CMAPIException& e) {
    messages_.Activity("Error opening folders " + e.Describe());
    TraceLine("Error opening folders %s", e.Describe().c_str());
    return;
  }

  RefillContactDirectory(contacts_, session_);

  const uint32_t count = journal.RecordCount();
  TraceLine("Reading fritz.db with %d records", static_cast<int>(count));
  // This pass finds again whatever is still owed.
  pending_.clear();
  const std::string country = settings_.countryCode.Get();
  const std::string city = settings_.cityCode.Get();
  const std::vector<FaxUserRecord> users = settings_.FaxUserRecords();
  auto lastShown = std::chrono::steady_clock::now();
  import::DbfRecord record;

  for (uint32_t i = 0; i < count; ++i) {
    journal.ReadRecord(i, record);
    // A record the fax program is still appending comes in the next pass.
    if (!record.present) continue;
    auto field = [&](std::string_view name) { return journal.GetField(record, name); };
    const std::string key = import::FaxRecordKey(computer, field("DATEI"), field("FAXSTART"));

    auto now = std::chrono::steady_clock::now();
    if (i == 0 || now - lastShown > std::chrono::milliseconds(1000)) {
      char text[64];
      std::snprintf(text, sizeof text, "Import %u von %u", i, count);
      ShowStatus(text);
      lastShown = now;
    }

    if (record.IsDeleted()) {
      for (FaxFolder* folder : {&send, &receive}) {
        FiledFax filed;
        if (!folder->Find(key, filed)) continue;
        try {
          folder->changed = true;
          folder->folder.DeleteMessage(filed.id);
          folder->made.erase(key);
        } catch (const CMAPIException&) {
          messages_.Activity("Error removing msg");
        }
      }
      continue;
    }

    try {
      const RecordMailParts parts = MailParts(journal, record, key, journalPath);
      const std::string& subject = parts.subject;
      const bool sendDirection = import::IsSendDirection(import::TrimBoth(field("STATUS")));
      FaxFolder& folder = sendDirection ? send : receive;

      CGenMapiPropPtr message;
      bool isNew = false;
      FiledFax filed;
      bool write = true;
      if (folder.Find(key, filed)) {
        if (filed.subject == subject) {
          write = false;
        } else {
          // Traced only for records that reach the store: a trace line costs
          // a system call even with no viewer, and unchanged records must
          // stay cheap.
          TraceLine("Checking message: %s", subject.c_str());
          try {
            message = folder.folder.OpenEntry(filed.id);
          } catch (const CMAPIException&) {
          }
          if (!message && sendDirection) write = false;
          if (!message && !sendDirection) isNew = true;
        }
      } else {
        TraceLine("Checking message: %s", subject.c_str());
        isNew = true;
      }
      if (write && isNew) {
        TraceLine(sendDirection ? "new fax" : "new fax!");
        message = folder.folder.CreateMessage();
        message.SetLongProp(kMessageFlags, kMsgFlagUnmodified);
        filed = FiledFax{};
        // The users a received fax goes to are saved with it, so a stop before
        // they all have it leaves the rest to the next pass.
        if (!sendDirection) {
          const std::string myNumber = field("MYNUMBER");
          for (const FaxUserRecord& user : users)
            if (import::MsnMatches(myNumber, user.msn, country, city)) filed.forwardTo += user.email + "\n";
        }
      }

      if (write) {
        const uint64_t faxTime = import::FaxFileTime(field("FAXDATUM"), field("FAXSTART"));

        std::string v = import::TrimBoth(field("RUFNUMMER"));
        std::string w = import::TrimBoth(field("RECEIVEID"));
        if (!v.empty() && w.empty()) w = v;
        if (v.empty()) v = w;
        std::string name = v, address, addrType = "FAX";
        std::vector<uint8_t> contactId;
        std::string found = v;
        if (contacts_.Find(found, address, addrType, contactId, country, city)) {
          name = found;
        } else if (found = w; contacts_.Find(found, address, addrType, contactId, country, city)) {
          name = found;
        } else {
          address = w;
        }
        if (address.empty()) address = v;
        if (address.empty()) address = import::TrimEnd(name);
        if (std::string label = import::TrimEnd(field("BEZCHNG")); !label.empty()) name = label;

        if (!isNew && message.GetSubjectOrName() == subject && message.GetStrPropSoft(kOriginalSenderName) == name) {
          write = false;
        } else {
          messages_.Activity(subject);
          const std::string messageClass = "IPM.Note";
          const std::string key2 = key, statusField = field("STATUS"), date = field("DATUM"), file = field("DATEI");
          std::vector<SPropValue> props = {
              Text(kSubject, subject),           Text(kSenderName, name),
              Text(kSentRepresentingName, name), Text(kSentRepresentingEmail, address),
              Text(kSentRepresentingAddrType, addrType), Text(kSenderAddrType, addrType),
              Text(kOriginalSenderName, name),   Text(kOriginalSenderAddrType, addrType),
              Text(kMessageClass, messageClass), Text(kBody, parts.Body()),
              Text(folder.keyTag, key2),         Text(folder.statusTag, statusField),
              Text(folder.dateTag, date),        Text(folder.fileTag, file)};
          if (isNew && folder.forwardTag) props.push_back(Text(folder.forwardTag, filed.forwardTo));
          for (ULONG tag : kFaxTimeTags) {
            SPropValue t{};
            t.ulPropTag = tag;
            t.Value.ft.dwLowDateTime = static_cast<uint32_t>(faxTime & 0xFFFFFFFFu);
            t.Value.ft.dwHighDateTime = static_cast<uint32_t>(faxTime >> 32);
            props.push_back(t);
          }
          SPropProblemArray* problems = nullptr;
          HRESULT hr = message->SetProps(static_cast<ULONG>(props.size()), props.data(), &problems);
          if (problems) MAPIFreeBuffer(problems);
          if (FAILED(hr)) throw CMAPIException(message.Get(), hr, "SetProps");

          if (isNew) {
            const FaxDocument& document = parts.Document();
            if (!document.path.empty()) Attach(message, document.path, document.path);
            if (!document.tif.empty()) Attach(message, document.tif, "fax.tif");
          }
          TraceLine("saving outlook message");
          message.SaveProps(KEEP_OPEN_READWRITE);
          filed.subject = subject;
          if (isNew) filed.id = message.GetEntryId();
          folder.made[key] = filed;
        }
      }

      // The outcome notice goes out whenever the queue still holds the
      // sender, even for a record written in an earlier pass: a stop between
      // saving the message and sending must not lose it.
      if (sendDirection && SendOutcomeNotice(parts)) pending_.push_back({i, key, true, {}});

      // Forwards owed by this message, whether filed now or by a pass that
      // stopped before it had sent them all.
      if (!filed.forwardTo.empty()) {
        if (!message) message = folder.folder.OpenEntry(filed.id);
        const bool owed = SettleForwards(message, folder.forwardTag, parts, filed.forwardTo);
        folder.made[key] = filed;
        if (owed) pending_.push_back({i, key, false, filed.id});
      }
    } catch (const CMAPIException& e) {
      messages_.Activity(e.Describe());
    }
  }

  KeepRows(receive, keptReceive_);
  KeepRows(send, keptSend_);
  settings_.recordCount = static_cast<int32_t>(count);
  journal.Close();
  settings_.SaveValues({"RecordCount"});
  ShowStatus("");
}

bool VOdediVuraza::SendOutcomeNotice(const RecordMailParts& parts) {
  if (!queue_) return false;
  const std::string outcome = import::DbfIntegerText(import::TrimBoth(parts.field("STATUS")));
  if (outcome != "2" && outcome != "9") return false;  // any other status waits in the queue
  const int entry = queue_->FindByFileName(parts.field("KOMMENTAR"));
  if (entry < 0) return false;
  const CFaxResponse response = queue_->GetAt(entry);
  const std::string templateText = outcome == "2" ? settings_.templateSuccess.Get() : settings_.templateAbort.Get();
  const std::string what = "Notice to " + response.sender + " (" + parts.subject + ")";
  // The entry goes only once the mail is handed over, so a stop before that
  // repeats the notice rather than losing it.
  if (!SendMail(templateText, parts.lookup, parts.Document().Paths(), response.sender, parts.Body())) {
    NoteUndelivered(parts.key, what);
    return true;
  }
  queue_->RemoveAt(entry);
  if (!queue_->Save()) messages_.Activity("Error writing the fax queue " + queue_->Path());
  NoteDelivered(parts.key, what);
  return false;
}

bool VOdediVuraza::SettleForwards(CGenMapiPropPtr& message, mapi::ULONG forwardTag, const RecordMailParts& parts,
                                  std::string& owed) {
  // A stop between handing over a mail and saving what is left repeats that
  // forward; none is lost.
  std::string left;
  for (std::size_t at = 0; at < owed.size();) {
    std::size_t end = owed.find('\n', at);
    if (end == std::string::npos) end = owed.size();
    const std::string recipient = owed.substr(at, end - at);
    at = end + 1;
    if (recipient.empty()) continue;
    const std::string what = "Received fax for " + recipient + " (" + parts.subject + ")";
    if (SendMail(settings_.templateReceived.Get(), parts.lookup, parts.Document().Paths(), recipient, parts.Body())) {
      NoteDelivered(parts.key, what);
    } else {
      left += recipient + "\n";
      NoteUndelivered(parts.key, what);
    }
  }
  message.SetStrProp(forwardTag, left);
  message.SaveProps(KEEP_OPEN_READWRITE);
  owed = left;
  return !left.empty();
}

void VOdediVuraza::NoteUndelivered(const std::string& key, const std::string& what) {
  // Once per mail, not per try: the countdown comes round every few seconds.
  if (undelivered_.insert(key + "\n" + what).second)
    messages_.Activity(what + " not delivered; tried again at every import check");
}

void VOdediVuraza::NoteDelivered(const std::string& key, const std::string& what) {
  if (undelivered_.erase(key + "\n" + what)) messages_.Activity(what + " delivered on a later try");
}

void VOdediVuraza::RetryUndelivered(const std::string& journalPath) {
  if (pending_.empty()) return;
  import::DbfTable journal;
  // A journal that will not open is told by the next pass that reads it.
  if (journalPath.empty() || journal.Open(journalPath) != 0) return;
  const std::string computer = computerName_.empty() ? sys::ComputerName() : computerName_;
  IMAPIFolderPtr receive;
  ULONG forwardTag = 0;
  import::DbfRecord record;
  std::vector<PendingMail> still;
  for (const PendingMail& mail : pending_) {
    // Only records that are still where the last pass saw them: the journal
    // has kept its change time, so anything else is the next full pass's.
    if (mail.index >= journal.RecordCount() || journal.ReadRecord(mail.index, record) != 0 || !record.present ||
        record.IsDeleted())
      continue;
    const std::string key =
        import::FaxRecordKey(computer, journal.GetField(record, "DATEI"), journal.GetField(record, "FAXSTART"));
    if (key != mail.key) continue;
    const RecordMailParts parts = MailParts(journal, record, key, journalPath);
    try {
      if (mail.notice) {
        if (SendOutcomeNotice(parts)) still.push_back(mail);
        continue;
      }
      if (!receive) {
        const std::string id = settings_.receiveFolderEntryId.Get();
        receive = session_.OpenFolderById(EntryId(id.data(), static_cast<ULONG>(id.size())));
        if (!receive) throw CMAPIException(nullptr, MAPI_E_NOT_FOUND, "OpenFolderById");
        forwardTag = receive.GetIDFromName(PS_PUBLIC_STRINGS, "FritzForwardTo", PT_STRING8);
      }
      CGenMapiPropPtr message = receive.OpenEntry(mail.message);
      std::string owed = message.GetStrPropSoft(forwardTag);
      if (!owed.empty() && SettleForwards(message, forwardTag, parts, owed)) still.push_back(mail);
    } catch (const CMAPIException& e) {
      messages_.Activity(e.Describe());
      // A message deleted meanwhile owes nothing any more; anything else
      // may pass.
      if (e.Result() != MAPI_E_NOT_FOUND && e.Result() != MAPI_E_INVALID_ENTRYID) still.push_back(mail);
    }
  }
  pending_ = std::move(still);
}
