// See CFaxResponses.h.
#include "gateway/import/CFaxResponses.h"

#include <cstring>

#include "platform/sys/AtomicFile.h"
#include "platform/sys/SyncBatch.h"

namespace {

// Writes the lowest `bytes` bytes of value, least significant first: 300 with two bytes gives 0x2C
// 0x01.
void PutLittleEndian(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Counted string: length < 255 in one byte; up to 65,533 as 0xFF + 16 bits;
// longer as 0xFF, 0xFFFF, then 32 bits.
void PutCountedString(std::string& out, const std::string& text) {
  // Example: 254 bytes give the single byte 0xFE. 300 bytes give 0xFF 0x2C 0x01. Lengths 65,534
  // and 65,535 take the long form, because 0xFFFF is the marker for it.
  if (text.size() < 255) {
    PutLittleEndian(out, static_cast<uint32_t>(text.size()), 1);
  } else if (text.size() <= 65533) {
    out.push_back('\xFF');
    PutLittleEndian(out, static_cast<uint32_t>(text.size()), 2);
  } else {
    out.push_back('\xFF');
    PutLittleEndian(out, 0xFFFF, 2);
    PutLittleEndian(out, static_cast<uint32_t>(text.size()), 4);
  }
  out += text;
}

class Reader {
 public:
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}
  bool Read(uint32_t& value, int size) {
    // pos_ never passes the end, so the subtraction cannot wrap. On a short read the value and the
    // position stay untouched.
    if (bytes_.size() - pos_ < static_cast<std::size_t>(size)) return false;
    value = 0;
    for (int i = 0; i < size; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes_[pos_ + i])) << (8 * i);
    pos_ += static_cast<std::size_t>(size);
    return true;
  }
  bool ReadString(std::string& text) {
    uint32_t length = 0;
    if (!Read(length, 1)) return false;
    // Undoes PutCountedString: 0xFF means a 16-bit length follows, and 0xFFFF there means a 32-bit
    // length follows.
    if (length == 0xFF) {
      if (!Read(length, 2)) return false;
      if (length == 0xFFFF && !Read(length, 4)) return false;
    }
    // A length larger than the remaining bytes is refused before any text is copied.
    if (bytes_.size() - pos_ < length) return false;
    text.assign(bytes_, pos_, length);
    pos_ += length;
    return true;
  }
  bool AtEnd() const { return pos_ == bytes_.size(); }

 private:
  const std::string& bytes_;
  std::size_t pos_ = 0;
};

}  // namespace

// Layout: a 4-byte little-endian entry count, then for each entry its path and then its sender,
// both as counted strings.
std::string CFaxResponses::Serialize(const std::vector<CFaxResponse>& entries) {
  std::string out;
  PutLittleEndian(out, static_cast<uint32_t>(entries.size()), 4);
  for (const auto& entry : entries) {
    PutCountedString(out, entry.filePath);
    PutCountedString(out, entry.sender);
  }
  return out;
}

bool CFaxResponses::Deserialize(const std::string& bytes, std::vector<CFaxResponse>& entries, std::string& error) {
  entries.clear();
  Reader reader(bytes);
  uint32_t count = 0;
  if (!reader.Read(count, 4)) {
    error = "fax queue shorter than its entry count";
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    CFaxResponse entry;
    // Both strings must be read in full; an entry whose sender is cut off is not kept.
    if (!reader.ReadString(entry.filePath) || !reader.ReadString(entry.sender)) {
      error = "fax queue cut short in entry " + std::to_string(i + 1) + " of " + std::to_string(count);
      return false;
    }
    // Entries are pushed one at a time, so on damage `entries` holds every complete entry read
    // before it.
    entries.push_back(std::move(entry));
  }
  if (!reader.AtEnd()) {
    error = "fax queue has bytes after its last entry";
    return false;
  }
  return true;
}

bool CFaxResponses::Load(const std::string& path, std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  path_ = path;
  std::string bytes;
  if (sys::ReadWholeFile(path, bytes) || bytes.empty()) return true;  // missing or empty: empty queue
  std::vector<CFaxResponse> entries;
  bool whole = Deserialize(bytes, entries, error);
  // The good part replaces the in-memory list even when the file is damaged.
  entries_ = std::move(entries);
  // Keep the damaged original for the administrator; the next save rewrites the good part.
  if (!whole) sys::WriteFileAtomically(path + ".bad", bytes);
  return whole;
}

bool CFaxResponses::Save() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return SaveLocked();
}

bool CFaxResponses::SaveLocked() const {
  if (path_.empty()) return false;
  // The file, synced, keeps the entries by which senders hear "sent" or
  // "aborted". In a batch one save at its commit, of the entries current
  // then, covers every change made before it.
  if (sys::SyncBatch* batch = sys::SyncBatch::Current()) {
    // The lambda calls Save, which takes the lock again at commit, so the queue must still exist
    // then. Keying on `this` gives one save per queue per batch.
    batch->SaveAtCommit(this, [this] { Save(); });
    return true;
  }
  // The result of WriteFileAtomically converts to true when the write failed, and that value is
  // stored as the failure flag.
  lastSaveFailed_ = static_cast<bool>(sys::WriteFileAtomically(path_, Serialize(entries_)));
  return !lastSaveFailed_;
}

bool CFaxResponses::Add(const std::string& sender, const std::string& filePath) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back({filePath, sender});
  return SaveLocked();
}

int CFaxResponses::FindByFileName(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const std::string& path = entries_[i].filePath;
    auto slash = path.rfind('/');
    // Compares only what follows the last '/', so "a/b/fax1.pdf" matches "fax1.pdf" but not
    // "b/fax1.pdf".
    if (slash != std::string::npos && path.compare(slash + 1, std::string::npos, name) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

CFaxResponse CFaxResponses::GetAt(int index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // at() throws std::out_of_range for an index outside the list, negative ones included after the
  // conversion.
  return entries_.at(static_cast<std::size_t>(index));
}

int CFaxResponses::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(entries_.size());
}

std::string CFaxResponses::Path() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return path_;
}

void CFaxResponses::RemoveAt(int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An index outside the list is ignored; nothing is saved here.
  if (index < 0 || static_cast<std::size_t>(index) >= entries_.size()) return;
  entries_.erase(entries_.begin() + index);
}
