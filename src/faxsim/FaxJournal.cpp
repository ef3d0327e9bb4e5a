// Journal schema, default location and the date/time texts of its records.
#include "faxsim/FaxJournal.h"

#include <cstdio>
#include <ctime>

#include "gateway/import/DbfTable.h"
#include "platform/sys/SysPaths.h"

namespace faxsim {

std::string DefaultJournalPath() {
  // The journal sits under the application data directory, in the same relative place as the fax
  // program's own journal.
  return sys::JoinPath(sys::ApplicationDataDir(), "FRITZ!/Fax/FritzFax.dbf");
}

const std::vector<import::DbfFieldSpec>& JournalFieldSpecs() {
  // This function-local static is built once, on the first call. Its order is the column order of
  // a journal that Open creates, and GEBUEHREN carries two decimals.
  static const std::vector<import::DbfFieldSpec> fields = {
      {"DATUM", 'D', 8},       {"ZEIT", 'C', 5},        {"RUFNUMMER", 'C', 40},  {"RECEIVEID", 'C', 40},
      {"BEZCHNG", 'C', 60},    {"MYNUMBER", 'C', 40},   {"DATEI", 'C', 254},     {"KOMMENTAR", 'C', 254},
      {"PAGES", 'N', 4},       {"FAXRES", 'C', 6},      {"STATUS", 'C', 1},      {"LOESCHEN", 'L', 1},
      {"ERROR", 'C', 60},      {"FAXSPEED", 'N', 6},    {"FAXDATUM", 'C', 10},   {"FAXSTART", 'C', 8},
      {"FAXDAUER", 'N', 6},    {"SENDTIME", 'C', 8},    {"SENDTRY", 'N', 3},     {"GEBUEHREN", 'N', 8, 2},
      {"MODE", 'C', 10},       {"GEBUEHRSTR", 'C', 20},
  };
  return fields;
}

JournalTimes JournalTimesAt(int64_t unixSeconds) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  // localtime_r gives local time. tm_year counts from 1900 and tm_mon from 0, hence the +1900 and
  // +1 below.
  localtime_r(&t, &local);
  char datum[40], zeit[40], faxDatum[40], faxStart[40];
  std::snprintf(datum, sizeof datum, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  std::snprintf(zeit, sizeof zeit, "%02d:%02d", local.tm_hour, local.tm_min);
  std::snprintf(faxDatum, sizeof faxDatum, "%02d.%02d.%04d", local.tm_mday, local.tm_mon + 1,
                local.tm_year + 1900);
  std::snprintf(faxStart, sizeof faxStart, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return {datum, zeit, faxDatum, faxStart};
}

std::string FaxJournal::Open(const std::string& path) {
  // The directory is everything before the last '/'. For "FritzFax.dbf" and for "/x.dbf" it is "",
  // and no directory is created.
  const std::string dir = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
  if (!dir.empty() && !sys::EnsureDirectory(dir)) return "cannot create directory " + dir;
  // path_ is set before the writer opens, so Path() names the attempted file even when opening
  // fails.
  path_ = path;
  return writer_.Open(path, JournalFieldSpecs());
}

import::DbfWriter::AppendResult FaxJournal::Append(const import::DbfWriter::Values& values) {
  return writer_.Append(values);
}

std::string FaxJournal::Update(uint32_t index, const import::DbfWriter::Values& values) {
  return writer_.Update(index, values);
}

// Reads through a separate DbfTable on path_ while writing through writer_. Absent and deleted
// records are skipped.
int FaxJournal::AbortUnfinished(const std::string& reason, std::string& error) {
  import::DbfTable table;
  if (table.Open(path_) != 0) {
    error = table.LastError();
    return -1;
  }
  import::DbfRecord record;
  int finished = 0;
  for (uint32_t i = 0; i < table.RecordCount(); ++i) {
    table.ReadRecord(i, record);
    if (!record.present || record.IsDeleted() || table.GetField(record, "STATUS") != kStatusSending) continue;
    error = writer_.Update(i, {{"STATUS", kStatusAborted}, {"ERROR", reason}});
    // The first failed update stops the pass with -1, even though earlier records have already
    // been rewritten as "9".
    if (!error.empty()) return -1;
    ++finished;
  }
  return finished;
}

std::string FaxJournal::Directory() const {
  const auto slash = path_.rfind('/');
  // Returns "." for a bare file name, and "" for a journal directly under "/".
  return slash == std::string::npos ? "." : path_.substr(0, slash);
}

}  // namespace faxsim
