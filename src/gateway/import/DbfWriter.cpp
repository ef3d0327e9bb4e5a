// dBase III writer: table creation, appends and in-place changes, with the
// ordering and locking that keep concurrent readers safe (see the header).
#include "gateway/import/DbfWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "gateway/import/DbfFileLock.h"
#include "gateway/import/DbfTable.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/TempNames.h"

namespace import {
namespace {

// The byte that closes the field descriptors; BuildEmptyTable puts it in the last byte of the
// header length, the byte the reader's descriptor loop stops on.
constexpr char kHeaderTerminator = 0x0D;
// Marks the end of the records; Append writes each new record over the previous marker and puts a
// fresh one right behind it.
constexpr char kEndOfData = 0x1A;
constexpr unsigned char kDbase3NoMemo = 0x03;

// Stores the low `width` bytes of `value`, least significant first: 0x0123 with width 2 gives 0x23
// then 0x01, and anything above the width is dropped.
void PutLittleEndian(std::string& bytes, std::size_t at, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Bytes 1..3 of the header: date of the last update (year - 1900, month, day).
void PutUpdateDate(std::string& bytes, std::size_t at) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year already counts from 1900; the mask keeps it to one byte.
  bytes[at] = static_cast<char>(local.tm_year & 0xFF);
  // tm_mon runs from 0, the header's month from 1.
  bytes[at + 1] = static_cast<char>(local.tm_mon + 1);
  bytes[at + 2] = static_cast<char>(local.tm_mday);
}

// Reads errno when called, so it has to come straight after the failing call, before anything else
// can change errno.
std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// Order counts as well as content: a field's offset in a record is the sum of the lengths of the
// fields before it.
bool SameFields(const std::vector<DbfFieldDescriptor>& found, const std::vector<DbfFieldSpec>& wanted) {
  if (found.size() != wanted.size()) return false;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (found[i].name != wanted[i].name || found[i].type != wanted[i].type ||
        found[i].length != wanted[i].length || found[i].decimals != wanted[i].decimals)
      return false;
  }
  return true;
}

// Creates the table whole under a temporary name, then links it into place;
// when another process created it first, theirs is kept.
std::string CreateTableFile(const std::string& path, const std::string& bytes) {
  const auto slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  // The temporary file lives in the target's directory because link() cannot cross file systems.
  const std::string temp = sys::CreateUniqueFile(dir, ".dbf_", ".new");
  if (temp.empty()) return ErrnoText("cannot create a file in " + dir);
  std::string error;
  // The whole table is written before it gets its real name, so a reader never opens a half-built
  // file.
  if (auto ec = sys::WriteFileAtomically(temp, bytes, 0644)) {
    error = temp + ": " + ec.message();
  } else if (link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    error = ErrnoText(path);
  }
  // Drops only the temporary name; after a successful link the table stays reachable under `path`.
  unlink(temp.c_str());
  return error;
}

}  // namespace

DbfWriter::~DbfWriter() { Close(); }

void DbfWriter::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string DbfWriter::BuildEmptyTable(const std::vector<DbfFieldSpec>& fields) {
  // Three fields, for example, give 32 + 3 * 32 + 1 = 129 header bytes, so the terminator sits at
  // index 128 and the end marker at 129, where the first record will go.
  const std::size_t headerLength = kDbfHeaderSize + fields.size() * kDbfDescriptorSize + 1;
  std::size_t recordLength = 1;
  for (const auto& f : fields) recordLength += f.length;
  std::string bytes(headerLength + 1, '\0');
  bytes[0] = static_cast<char>(kDbase3NoMemo);
  PutUpdateDate(bytes, 1);
  PutLittleEndian(bytes, 4, 0, 4);
  PutLittleEndian(bytes, 8, static_cast<uint32_t>(headerLength), 2);
  PutLittleEndian(bytes, 10, static_cast<uint32_t>(recordLength), 2);
  std::size_t at = kDbfHeaderSize;
  for (const auto& f : fields) {
    // Any bytes after the name stay zero, and the reader cuts the name at the first zero.
    std::memcpy(&bytes[at], f.name.data(), f.name.size());
    bytes[at + 11] = f.type;
    bytes[at + 16] = static_cast<char>(f.length);
    bytes[at + 17] = static_cast<char>(f.decimals);
    at += kDbfDescriptorSize;
  }
  bytes[at] = kHeaderTerminator;
  bytes[at + 1] = kEndOfData;
  return bytes;
}

std::string DbfWriter::Open(const std::string& path, std::vector<DbfFieldSpec> fields) {
  Close();
  // 256 descriptor slots hold the terminator too, which leaves at most 255 fields.
  if (fields.empty() || fields.size() >= kDbfMaxDescriptorSlots) return "a table needs 1 to 255 fields";
  std::size_t recordLength = 1;
  for (const auto& f : fields) {
    if (auto problem = CheckFieldSpec(f); !problem.empty()) return problem;
    recordLength += f.length;
  }
  // The record length has to fit the two header bytes at offsets 10 and 11.
  if (recordLength > 0xFFFF) return "record longer than 65535 bytes";

  struct stat st{};
  if (stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return ErrnoText(path);
    if (auto error = CreateTableFile(path, BuildEmptyTable(fields)); !error.empty()) return error;
  }
  DbfTable existing;
  // Whether created here or found, the file goes through the reader's checks before it is opened
  // for writing.
  if (existing.Open(path) != 0) return existing.LastError();
  if (!SameFields(existing.Fields(), fields)) return path + ": the table has other fields than expected";
  existing.Close();

  fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) return ErrnoText(path);
  path_ = path;
  fields_ = std::move(fields);
  return "";
}

// Reads the header again on every call, since another writer may have appended since. The
// record-length check keeps every field offset computed from fields_ inside a record.
std::string DbfWriter::ReadLayout(Layout& layout) const {
  std::string header(kDbfHeaderSize, '\0');
  if (ReadFullyAt(fd_, header.data(), header.size(), 0) != static_cast<long>(header.size()))
    return path_ + ": cannot read the header";
  auto byteAt = [&](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(header[i])); };
  layout.count = byteAt(4) | byteAt(5) << 8 | byteAt(6) << 16 | byteAt(7) << 24;
  layout.headerLength = static_cast<uint16_t>(byteAt(8) | byteAt(9) << 8);
  layout.recordLength = static_cast<uint16_t>(byteAt(10) | byteAt(11) << 8);
  std::size_t dataLength = 1;
  for (const auto& f : fields_) dataLength += f.length;
  if (layout.recordLength < dataLength) return path_ + ": record length changed under us";
  return "";
}

// Finds each named field by adding up the lengths before it, starting at 1 behind the deletion
// flag: with lengths 10 and 8, the second field starts at 11. It returns at the first unknown
// name, and fields encoded before that stay in `record`.
std::string DbfWriter::EncodeValues(const Values& values, std::string& record) const {
  for (const auto& [name, value] : values) {
    std::size_t at = 1;
    const DbfFieldSpec* spec = nullptr;
    for (const auto& f : fields_) {
      if (f.name == name) {
        spec = &f;
        break;
      }
      at += f.length;
    }
    if (spec == nullptr) return "no field " + name + " in " + path_;
    if (auto error = EncodeFieldValue(*spec, value, &record[at]); !error.empty()) return error;
  }
  return "";
}

// pwrite may write less than asked or be interrupted, so the loop carries on from `offset + done`
// until every byte is out.
std::string DbfWriter::WriteAll(const std::string& bytes, unsigned long long offset) const {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoText(path_);
    }
    done += static_cast<std::size_t>(n);
  }
  return "";
}

// The buffer is laid out like the header's first eight bytes, so skipping byte 0 writes the date
// and the count, 7 bytes, at file offset 1.
std::string DbfWriter::WriteHeaderCount(uint32_t count) const {
  // Bytes 1..7 (update date and count) in one write.
  std::string header(8, '\0');
  PutUpdateDate(header, 1);
  PutLittleEndian(header, 4, count, 4);
  return WriteAll(header.substr(1), 1);
}

// Returns when the last-write time already moved past `before`. Otherwise it sets it to `before`
// plus 1 ms and leaves the access time alone. From 5 s 999'500'000 ns, the carry gives 6 s 500'000
// ns.
void DbfWriter::AdvanceModificationTime(const struct timespec& before) const {
  struct stat after{};
  if (fstat(fd_, &after) != 0) return;
  const auto& now = after.st_mtim;
  if (now.tv_sec > before.tv_sec || (now.tv_sec == before.tv_sec && now.tv_nsec > before.tv_nsec)) return;
  // Same coarse clock tick as the previous change: a reader comparing
  // last-write times would miss this one, so step one millisecond past it.
  struct timespec times[2];
  times[0].tv_nsec = UTIME_OMIT;
  times[0].tv_sec = 0;
  times[1] = before;
  times[1].tv_nsec += 1'000'000;
  if (times[1].tv_nsec >= 1'000'000'000) {
    times[1].tv_nsec -= 1'000'000'000;
    times[1].tv_sec += 1;
  }
  futimens(fd_, times);
}

DbfWriter::AppendResult DbfWriter::Append(const Values& values) {
  AppendResult result;
  if (fd_ < 0) return {"journal not open", 0};
  DbfFileLock lock(fd_, DbfFileLock::Mode::kExclusive);
  struct stat before{};
  fstat(fd_, &before);
  Layout layout;
  if (result.error = ReadLayout(layout); !result.error.empty()) return result;
  if (layout.count == UINT32_MAX) return {path_ + ": table is full", 0};

  // Starts as all blanks, so the deletion flag in byte 0 reads as not deleted.
  std::string record(layout.recordLength, ' ');
  if (result.error = EncodeValues(values, record); !result.error.empty()) return result;
  // Blank fields the caller did not name keep their type's empty form.
  Values blanks;
  for (const auto& f : fields_)
    if (values.find(f.name) == values.end()) blanks.emplace(f.name, "");
  // The blank fields are passed through the same encoder, which writes each type's empty form.
  if (result.error = EncodeValues(blanks, record); !result.error.empty()) return result;
  record.push_back(kEndOfData);

  // The position comes from the header count, not from the file size, so it lands on the old end
  // marker.
  const unsigned long long offset =
      layout.headerLength + static_cast<unsigned long long>(layout.count) * layout.recordLength;
  if (result.error = WriteAll(record, offset); !result.error.empty()) return result;
  // With syncing on, the record is on disk before the count that covers it is written.
  if (syncWrites_ && fdatasync(fd_) != 0) return {ErrnoText(path_), 0};
  if (result.error = WriteHeaderCount(layout.count + 1); !result.error.empty()) return result;
  AdvanceModificationTime(before.st_mtim);
  // The old count is the 0-based index of the new record.
  result.index = layout.count;
  return result;
}

std::string DbfWriter::LocateRecord(uint32_t index, Layout& layout, unsigned long long& offset) const {
  if (auto error = ReadLayout(layout); !error.empty()) return error;
  if (index >= layout.count) return "no record " + std::to_string(index) + " in " + path_;
  offset = layout.headerLength + static_cast<unsigned long long>(index) * layout.recordLength;
  return "";
}

// Reads the stored record first, so fields not named in `values` keep their bytes; the whole
// record is then written back in place under the exclusive lock.
std::string DbfWriter::Update(uint32_t index, const Values& values) {
  if (fd_ < 0) return "journal not open";
  DbfFileLock lock(fd_, DbfFileLock::Mode::kExclusive);
  struct stat before{};
  fstat(fd_, &before);
  Layout layout;
  unsigned long long offset = 0;
  if (auto error = LocateRecord(index, layout, offset); !error.empty()) return error;
  std::string record(layout.recordLength, '\0');
  if (ReadFullyAt(fd_, record.data(), record.size(), offset) != static_cast<long>(record.size()))
    return path_ + ": record " + std::to_string(index) + " is cut short";
  if (auto error = EncodeValues(values, record); !error.empty()) return error;
  if (auto error = WriteAll(record, offset); !error.empty()) return error;
  AdvanceModificationTime(before.st_mtim);
  return "";
}

std::string DbfWriter::MarkDeleted(uint32_t index) {
  if (fd_ < 0) return "journal not open";
  DbfFileLock lock(fd_, DbfFileLock::Mode::kExclusive);
  struct stat before{};
  fstat(fd_, &before);
  Layout layout;
  unsigned long long offset = 0;
  if (auto error = LocateRecord(index, layout, offset); !error.empty()) return error;
  // Only the first byte of the record changes; its fields stay as they were.
  if (auto error = WriteAll(std::string(1, kDbfDeletedFlag), offset); !error.empty()) return error;
  AdvanceModificationTime(before.st_mtim);
  return "";
}

}  // namespace import
