// Read-only access to a dBase III table, record by record, as the fax import
// reads the fax program's journal. Only the subset of the format the journal
// needs is read: header, field descriptors, fixed-length records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/import/DbfRecordReader.h"

namespace import {

constexpr std::size_t kDbfHeaderSize = 32;
constexpr std::size_t kDbfDescriptorSize = 32;
constexpr std::size_t kDbfMaxDescriptorSlots = 256;  // terminator included
constexpr char kDbfDeletedFlag = '*';

struct DbfFieldDescriptor {
  std::string name;     // up to its terminating zero, at most 11 characters
  char type = 0;        // 'C', 'N', 'D', 'L', ...
  uint8_t length = 0;
  uint8_t decimals = 0; // informational; the reader ignores it
};

struct DbfField {
  const DbfFieldDescriptor* descriptor = nullptr;
  std::size_t rawOffset = 0;  // into DbfRecord's raw bytes
  std::string value;          // as converted by type; trailing blanks kept
};

// One record as read. Reused across ReadRecord calls; each call replaces it.
// Its fields refer to the table's descriptors: use it while the table is open.
struct DbfRecord {
  char deletionFlag = 0;
  std::size_t fieldCount = 0;
  std::vector<DbfField> fields;
  // False when the record lies (partly) beyond the end of the file: its
  // fields are then all empty and its deletion flag is 0.
  bool present = false;
  std::string raw;

  bool IsDeleted() const { return deletionFlag == kDbfDeletedFlag; }
  std::string_view RawBytes(const DbfField& field) const {
    return std::string_view(raw).substr(field.rawOffset, field.descriptor->length);
  }
};

class DbfTable {
 public:
  DbfTable() = default;
  ~DbfTable();
  DbfTable(const DbfTable&) = delete;
  DbfTable& operator=(const DbfTable&) = delete;

  // Opens the table read-only. 0 on success, 1 on failure (missing or
  // unreadable file, no header terminator within 256 descriptor slots, or a
  // header or record length that does not fit the descriptors); the table is
  // closed after a failure and LastError() says why.
  int Open(const std::string& path);
  // The header's record count, used as is (the file size is not consulted).
  uint32_t RecordCount() const { return recordCount_; }
  // Fills `record` with the record of 0-based `index` as the file holds it
  // now. Always returns 0; a record beyond the data yields empty fields and
  // present == false.
  int ReadRecord(uint32_t index, DbfRecord& record) const;
  // The value of the field called exactly `name`, trailing blanks cut; empty
  // when no field has that name.
  std::string GetField(const DbfRecord& record, std::string_view name) const;
  void Close();

  bool IsOpen() const { return fd_ >= 0; }
  const std::vector<DbfFieldDescriptor>& Fields() const { return fields_; }
  uint16_t HeaderLength() const { return headerLength_; }
  uint16_t RecordLength() const { return recordLength_; }
  const std::string& LastError() const { return lastError_; }

  // Read-ahead, on by default: while the file has been at rest for the quiet
  // period, one locked read fetches the records that follow too. A pass going
  // forward takes them as they are for a short while after that read; any
  // other ReadRecord takes its record from them only after fstat shows the
  // file unchanged since. Off: one locked positioned read per record. Kept
  // across Open and Close.
  void SetReadAhead(bool enabled,
                    std::chrono::milliseconds quietPeriod = DbfRecordReader::kDefaultQuietPeriod) {
    reader_.SetReadAhead(enabled, quietPeriod);
  }
  // Positioned reads of the file since Open (a read-ahead counts once).
  uint64_t FileReads() const { return reader_.FileReads(); }

 private:
  int Fail(std::string reason);
  bool ReadDescriptors(const std::string& slots);
  bool LengthsFitDescriptors();

  // Where each field lies in a record. The lengths are held as size_t so
  // the compiler does not know them to be short and copy them inline byte
  // by byte instead of calling memcpy.
  struct FieldSlice {
    std::size_t offset = 0;
    std::size_t length = 0;
    char type = 0;
  };

  int fd_ = -1;
  std::string header_;
  std::vector<DbfFieldDescriptor> fields_;
  std::vector<FieldSlice> slices_;
  uint32_t recordCount_ = 0;
  uint16_t headerLength_ = 0;
  uint16_t recordLength_ = 0;
  std::string lastError_;
  mutable DbfRecordReader reader_;
};

// The integer text of an 'N' field: leading white space skipped, optional
// sign, digits up to the first other character (a fraction is dropped).
// Any number of digits is kept exactly; no digits give "0".
std::string DbfIntegerText(std::string_view text);

}  // namespace import
