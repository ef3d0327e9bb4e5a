// dBase III reader: header, descriptors up to the 0x0D terminator, and the
// records through DbfRecordReader. Every length that steers a read comes from
// the file, so each is checked against the descriptors before it is used.
#include "gateway/import/DbfTable.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "gateway/import/DbfFileLock.h"

namespace import {
namespace {

constexpr unsigned char kHeaderTerminator = 0x0D;

uint32_t LittleEndian32(const std::string& bytes, std::size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

uint16_t LittleEndian16(const std::string& bytes, std::size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                               static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// The bytes of a field up to its end or its first zero byte.
std::string_view TextUpToZero(std::string_view raw) {
  const auto zero = raw.find('\0');
  return zero == std::string_view::npos ? raw : raw.substr(0, zero);
}

// DbfIntegerText into a reused string: the journal has several numeric
// fields per record, and a fresh string for each costs more than the parse.
void AssignIntegerText(std::string_view text, std::string& value) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  while (i < text.size() && text[i] == '0') ++i;
  std::size_t end = i;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  value.clear();
  if (end == i) {
    value.push_back('0');
    return;
  }
  if (negative) value.push_back('-');
  value.append(text.substr(i, end - i));
}

// A value string keeps its length from one record to the next (a field
// without zero bytes fills its width), so resizing is then free and the copy
// is all that is left; assign() would check for overlap on every call.
void AssignText(std::string_view text, std::string& value) {
  value.resize(text.size());
  if (!text.empty()) std::memcpy(value.data(), text.data(), text.size());
}

// Wide character fields are mostly blanks (a path in a field of 254), so the
// blanks are skipped eight at a time.
std::size_t LengthWithoutTrailingBlanks(std::string_view text) {
  constexpr uint64_t kEightBlanks = 0x2020202020202020;
  std::size_t length = text.size();
  while (length >= 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + length - 8, 8);
    if (word != kEightBlanks) break;
    length -= 8;
  }
  while (length > 0 && text[length - 1] == ' ') --length;
  return length;
}

// `mayHoldZero` false: the record was found free of zero bytes, so no field
// needs its own search for one.
void ConvertField(std::string_view raw, char type, bool mayHoldZero, std::string& value) {
  const std::string_view text = mayHoldZero ? TextUpToZero(raw) : raw;
  switch (type) {
    case 'C':
    case 'D':
    case '\0':
      AssignText(text, value);
      break;
    case 'L':
      if (text.empty())
        value.clear();
      else
        value.assign(1, text[0]);
      break;
    case 'N':
      AssignIntegerText(text, value);
      break;
    default:
      value.clear();
  }
}

}  // namespace

std::string DbfIntegerText(std::string_view text) {
  std::string value;
  AssignIntegerText(text, value);
  return value;
}

DbfTable::~DbfTable() { Close(); }

int DbfTable::Fail(std::string reason) {
  Close();
  lastError_ = std::move(reason);
  return 1;
}

int DbfTable::Open(const std::string& path) {
  Close();
  lastError_.clear();
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return Fail(path + ": " + std::strerror(errno));

  DbfFileLock lock(fd_, DbfFileLock::Mode::kShared);
  header_.assign(kDbfHeaderSize, '\0');
  if (ReadFullyAt(fd_, header_.data(), header_.size(), 0) != static_cast<long>(kDbfHeaderSize))
    return Fail(path + ": header shorter than 32 bytes");
  recordCount_ = LittleEndian32(header_, 4);
  headerLength_ = LittleEndian16(header_, 8);
  recordLength_ = LittleEndian16(header_, 10);

  std::string slots(kDbfMaxDescriptorSlots * kDbfDescriptorSize, '\0');
  const long got = ReadFullyAt(fd_, slots.data(), slots.size(), kDbfHeaderSize);
  if (got < 0) return Fail(path + ": " + std::strerror(errno));
  slots.resize(static_cast<std::size_t>(got));
  if (!ReadDescriptors(slots)) return Fail(path + ": no header terminator within 256 descriptor slots");
  if (!LengthsFitDescriptors())
    return Fail(path + ": header or record length does not fit the field descriptors");
  std::size_t cursor = 1;  // behind the deletion flag
  for (const auto& field : fields_) {
    slices_.push_back({cursor, field.length, field.type});
    cursor += field.length;
  }
  reader_.Attach(fd_, recordLength_);
  return 0;
}

bool DbfTable::ReadDescriptors(const std::string& slots) {
  fields_.clear();
  for (std::size_t at = 0; at < slots.size(); at += kDbfDescriptorSize) {
    if (static_cast<unsigned char>(slots[at]) == kHeaderTerminator) return true;
    // A descriptor that the file cuts short is no descriptor.
    if (at + kDbfDescriptorSize > slots.size()) return false;
    const std::string_view slot(slots.data() + at, kDbfDescriptorSize);
    DbfFieldDescriptor field;
    field.name.assign(TextUpToZero(slot.substr(0, 11)));
    field.type = slot[11];
    field.length = static_cast<uint8_t>(slot[16]);
    field.decimals = static_cast<uint8_t>(slot[17]);
    fields_.push_back(std::move(field));
  }
  return false;
}

bool DbfTable::LengthsFitDescriptors() {
  std::size_t dataLength = 1;  // the deletion flag
  for (const auto& field : fields_) dataLength += field.length;
  const std::size_t minimumHeader = kDbfHeaderSize + fields_.size() * kDbfDescriptorSize + 1;
  return headerLength_ >= minimumHeader && recordLength_ >= dataLength;
}

int DbfTable::ReadRecord(uint32_t index, DbfRecord& record) const {
  record.fieldCount = fields_.size();
  record.fields.resize(fields_.size());
  record.raw.resize(recordLength_);
  const unsigned long long offset =
      headerLength_ + static_cast<unsigned long long>(index) * recordLength_;
  record.present = fd_ >= 0 && recordLength_ > 0 && reader_.Read(offset, record.raw.data());
  if (!record.present) record.raw.assign(recordLength_, '\0');
  record.deletionFlag = record.present ? record.raw[0] : '\0';

  const bool mayHoldZero =
      record.present && std::memchr(record.raw.data(), '\0', record.raw.size()) != nullptr;
  const char* raw = record.raw.data();
  DbfField* field = record.fields.data();
  for (std::size_t i = 0; i < slices_.size(); ++i, ++field) {
    const FieldSlice& slice = slices_[i];
    field->descriptor = &fields_[i];
    field->rawOffset = slice.offset;
    if (record.present)
      ConvertField(std::string_view(raw + slice.offset, slice.length), slice.type, mayHoldZero, field->value);
    else
      field->value.clear();
  }
  return 0;
}

std::string DbfTable::GetField(const DbfRecord& record, std::string_view name) const {
  for (const auto& field : record.fields) {
    if (field.descriptor == nullptr || field.descriptor->name != name) continue;
    return std::string(field.value.data(), LengthWithoutTrailingBlanks(field.value));
  }
  return "";
}

void DbfTable::Close() {
  reader_.Attach(-1, 0);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  fields_.clear();
  slices_.clear();
  header_.clear();
  recordCount_ = 0;
  headerLength_ = 0;
  recordLength_ = 0;
}

}  // namespace import
