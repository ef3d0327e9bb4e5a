// Appends to and updates a dBase III table while other processes read it.
//
// Readers never see a torn record:
//  - an append writes the record (and the 0x1A end mark) first, flushes it,
//    and only then raises the header's record count, so a reader that
//    follows the count only reaches records that are complete;
//  - every change (append, update in place, deletion flag) is made under an
//    exclusive flock, which DbfTable shares for each of its reads;
//  - the file's last-write time moves forward with every change, even when
//    two changes fall into the same clock tick, because readers use it to
//    notice a change.
// A new table is created whole (temporary file, then linked into place) so
// no reader ever sees half a header.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gateway/import/DbfFieldSpec.h"

namespace import {

class DbfWriter {
 public:
  // Field name -> text value; fields not named are left blank (append) or
  // unchanged (update).
  using Values = std::map<std::string, std::string, std::less<>>;

  struct AppendResult {
    std::string error;   // empty on success
    uint32_t index = 0;  // 0-based record number of the new record
    bool ok() const { return error.empty(); }
  };

  DbfWriter() = default;
  ~DbfWriter();
  DbfWriter(const DbfWriter&) = delete;
  DbfWriter& operator=(const DbfWriter&) = delete;

  // Opens `path` for writing; creates it with `fields` when it does not exist.
  // An existing table must declare exactly these fields in this order.
  // Empty on success, else the reason.
  std::string Open(const std::string& path, std::vector<DbfFieldSpec> fields);
  AppendResult Append(const Values& values);
  // Rewrites the named fields of an existing live or deleted record in place.
  std::string Update(uint32_t index, const Values& values);
  // Sets the record's deletion flag to '*'.
  std::string MarkDeleted(uint32_t index);
  void Close();

  // Flush appended records to disk before the count names them (default on);
  // off only for throw-away tables where speed matters more than a crash.
  void SetSyncWrites(bool sync) { syncWrites_ = sync; }

  // The bytes of an empty table with these fields (header, descriptors,
  // terminator, end mark).
  static std::string BuildEmptyTable(const std::vector<DbfFieldSpec>& fields);

 private:
  struct Layout {
    uint32_t count = 0;
    uint16_t headerLength = 0;
    uint16_t recordLength = 0;
  };
  std::string ReadLayout(Layout& layout) const;
  // Reads the layout and finds record `index`; an error when there is none.
  std::string LocateRecord(uint32_t index, Layout& layout, unsigned long long& offset) const;
  std::string EncodeValues(const Values& values, std::string& record) const;
  std::string WriteAll(const std::string& bytes, unsigned long long offset) const;
  std::string WriteHeaderCount(uint32_t count) const;
  void AdvanceModificationTime(const struct timespec& before) const;

  int fd_ = -1;
  std::string path_;
  std::vector<DbfFieldSpec> fields_;
  bool syncWrites_ = true;
};

}  // namespace import
