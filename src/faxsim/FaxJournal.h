// The fax program's journal as faxsim keeps it: the table "FritzFax.dbf" with
// the 22 journal fields, one record per fax in either direction. A sent fax
// gets its record with STATUS "1" when the call starts; the same record is
// finished in place with "2" or "9", so the journal holds one record per fax.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gateway/import/DbfFieldSpec.h"
#include "gateway/import/DbfWriter.h"

namespace faxsim {

// Status codes of the STATUS field.
inline constexpr const char* kStatusReceived = "a";
inline constexpr const char* kStatusSending = "1";
inline constexpr const char* kStatusSent = "2";
inline constexpr const char* kStatusAborted = "9";

// <application data>/FRITZ!/Fax/FritzFax.dbf, where the gateway looks first.
std::string DefaultJournalPath();

// The journal's fields, in the order the gateway's template editor lists them.
const std::vector<import::DbfFieldSpec>& JournalFieldSpecs();

// Date and time texts of a journal record for one moment (local time).
struct JournalTimes {
  std::string datum;     // DATUM, YYYYMMDD
  std::string zeit;      // ZEIT, hh:mm
  std::string faxDatum;  // FAXDATUM, dd.mm.yyyy
  std::string faxStart;  // FAXSTART, hh:mm:ss
};
JournalTimes JournalTimesAt(int64_t unixSeconds);

class FaxJournal {
 public:
  // Opens the journal, creating it (and its directory) when missing. Empty on
  // success, else the reason.
  std::string Open(const std::string& path);
  import::DbfWriter::AppendResult Append(const import::DbfWriter::Values& values);
  std::string Update(uint32_t index, const import::DbfWriter::Values& values);
  // Finishes every live record still at STATUS "1" as "9" with `reason`: a
  // call that was running when an earlier run ended will never finish. Only
  // the daemon calls this, at start. The number of records finished, or -1
  // with `error` set.
  int AbortUnfinished(const std::string& reason, std::string& error);
  const std::string& Path() const { return path_; }
  // See DbfWriter::SetSyncWrites.
  void SetSyncWrites(bool sync) { writer_.SetSyncWrites(sync); }
  // The directory the fax documents are kept in: the journal's own.
  std::string Directory() const;

 private:
  import::DbfWriter writer_;
  std::string path_;
};

}  // namespace faxsim
