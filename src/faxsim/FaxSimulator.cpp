// One sent or received fax, from document to journal record.
#include "faxsim/FaxSimulator.h"

#include <cstdio>

#include "faxsim/HandOverLookup.h"

namespace faxsim {
namespace {

// These values go into every record: speed, resolution and mode are fixed, not simulated.
constexpr const char* kFaxSpeed = "14400";
constexpr const char* kResolution = "fein";
constexpr const char* kMode = "G3";

import::DbfWriter::Values StartValues(const JournalTimes& times) {
  // Fields shared by every record. SENDTIME repeats FAXSTART, charges are zero, and FAXDAUER and
  // SENDTRY start at 0 for the callers to override.
  return {{"DATUM", times.datum},   {"ZEIT", times.zeit},         {"FAXDATUM", times.faxDatum},
          {"FAXSTART", times.faxStart}, {"SENDTIME", times.faxStart}, {"FAXRES", kResolution},
          {"MODE", kMode},           {"LOESCHEN", "F"},           {"GEBUEHREN", "0"},
          {"GEBUEHRSTR", "0,00 EUR"}, {"FAXDAUER", "0"},          {"SENDTRY", "0"}};
}

std::string Seconds(std::chrono::milliseconds duration) {
  // Rounds up to whole seconds: 0 ms gives "0", 1000 ms gives "1", and 1001 ms gives "2".
  return std::to_string((duration.count() + 999) / 1000);
}

}  // namespace

std::string FileNamePart(const std::string& path) {
  const auto cut = path.find_last_of("/\\");
  // "C:\docs\a.pdf" gives "a.pdf", and "dir/" gives "".
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// store_ takes the journal's directory once, here. The journal must already be open, or path_ is
// empty and documents go to ".".
FaxSimulator::FaxSimulator(FaxJournal& journal, OutcomeRules rules, NumberLookup lookup, CallWait wait,
                           Clock clock)
    : journal_(journal),
      store_(journal.Directory()),
      calls_(std::move(rules)),
      lookup_(std::move(lookup)),
      wait_(std::move(wait)),
      clock_(std::move(clock)) {}

std::string CountedNumber(const std::string& number, unsigned long add) {
  std::string out = number;
  std::size_t digits = out.size();
  while (digits > 0 && out[digits - 1] >= '0' && out[digits - 1] <= '9') --digits;
  // An empty number or one without trailing digits gets `add` appended: "abc" + 7 gives "abc7",
  // and "" + 0 gives "0".
  if (digits == out.size()) return out + std::to_string(add);
  // Adds digit by digit from the right with carry. For "0406099" + 3: 9+3=12 leaves 2 with carry,
  // 9+1=10 leaves 0 with carry, and 0+1=1, giving "0406102". The loop ends once `add` reaches 0.
  for (std::size_t at = out.size(); at > digits && add > 0; --at) {
    unsigned long sum = static_cast<unsigned long>(out[at - 1] - '0') + add % 10;
    add /= 10;
    if (sum >= 10) {
      sum -= 10;
      ++add;
    }
    out[at - 1] = static_cast<char>('0' + sum);
  }
  // What does not fit into the digits there are goes in front of them.
  if (add > 0) out.insert(digits, std::to_string(add));
  return out;
}

FaxReport FaxSimulator::RecordSent(const std::string& file, const std::string& number, const std::string& comment) {
  FaxReport report;
  report.number = number;
  // Unlike Send, a document that cannot be kept leaves no record at all. The finished record is
  // appended in one step, with RECEIVEID set as a completed call would set it.
  const StoredDocument kept = store_.Keep(file, "", file);
  if (!kept.ok()) {
    report.error = kept.error;
    return report;
  }
  report.documentPath = kept.path;
  auto values = StartValues(JournalTimesAt(clock_()));
  values["RUFNUMMER"] = number;
  values["RECEIVEID"] = number;
  values["MYNUMBER"] = calls_.Rules().msn;
  values["DATEI"] = kept.path;
  values["KOMMENTAR"] = comment;
  values["PAGES"] = std::to_string(kept.pages);
  values["STATUS"] = kStatusSent;
  values["FAXSPEED"] = kFaxSpeed;
  values["SENDTRY"] = "1";
  const auto added = journal_.Append(values);
  if (!added.ok()) {
    report.error = "journal: " + added.error;
    return report;
  }
  report.journalIndex = added.index;
  report.status = kStatusSent;
  return report;
}

FaxReport FaxSimulator::Send(const FaxJob& job) {
  FaxReport report;
  // An announced number is trimmed. Without one, the hand-over lookup runs now, keyed by the job
  // title.
  report.number = job.announcedNumber ? TrimBlanks(*job.announcedNumber) : lookup_(job.documentName);
  // The printed file's name is preferred over the job title. Its file-name part becomes both
  // KOMMENTAR and the store's extension hint.
  const std::string printedName = FileNamePart(job.originalFileName.empty() ? job.documentName
                                                                            : job.originalFileName);
  const StoredDocument kept = store_.Keep(job.documentPath, job.format, printedName);
  report.documentPath = kept.path;

  auto values = StartValues(JournalTimesAt(clock_()));
  values["RUFNUMMER"] = report.number;
  values["MYNUMBER"] = calls_.Rules().msn;
  values["DATEI"] = kept.path;
  values["KOMMENTAR"] = printedName;
  values["PAGES"] = std::to_string(kept.pages);
  values["STATUS"] = kStatusSending;
  // A document that could not be kept is still appended, directly as "9". No call is simulated for
  // it, but the record tells the sender.
  if (!kept.ok()) {
    values["STATUS"] = kStatusAborted;
    values["ERROR"] = "document not kept";
  }
  const auto started = journal_.Append(values);
  // If the start record cannot be written, nothing is simulated and the error goes back to the
  // caller.
  if (!started.ok()) {
    report.error = "journal: " + started.error;
    return report;
  }
  report.journalIndex = started.index;
  if (!kept.ok()) {
    report.status = kStatusAborted;
    report.detail = kept.error;
    return report;
  }

  CallOutcome outcome = calls_.Decide(report.number, kept.pages);
  // Only a call decided as sent is waited out. A stop during the wait turns it into an abort.
  if (outcome.sent && !wait_(outcome.duration)) {
    outcome.sent = false;
    outcome.error = "stopped during the call";
  }
  // `detail` keeps the full reason, while the journal's ERROR field gets at most its 60
  // characters.
  report.status = outcome.sent ? kStatusSent : kStatusAborted;
  report.detail = outcome.error;
  import::DbfWriter::Values finish = {{"STATUS", report.status},
                                      {"ERROR", outcome.error.substr(0, 60)},
                                      {"SENDTRY", std::to_string(outcome.tries)},
                                      {"FAXDAUER", Seconds(outcome.duration)}};
  if (outcome.sent) {
    finish["FAXSPEED"] = kFaxSpeed;
    finish["RECEIVEID"] = report.number;
  }
  // If this update fails, the record stays at "1". The daemon's AbortUnfinished at its next start
  // finishes it as "9".
  if (auto error = journal_.Update(report.journalIndex, finish); !error.empty())
    report.error = "journal: " + error;
  return report;
}

FaxReport FaxSimulator::Receive(const std::string& file, const std::string& fromNumber,
                                const std::string& station, const std::string& msn) {
  FaxReport report;
  report.number = fromNumber;
  const StoredDocument kept = store_.Keep(file, "", file);
  if (!kept.ok()) {
    report.error = kept.error;
    return report;
  }
  report.documentPath = kept.path;
  auto values = StartValues(JournalTimesAt(clock_()));
  values["RUFNUMMER"] = fromNumber;
  // For a received fax, RECEIVEID holds the sender's station and MYNUMBER the given msn, not the
  // rules' msn.
  values["RECEIVEID"] = station;
  values["MYNUMBER"] = msn;
  values["DATEI"] = kept.path;
  values["PAGES"] = std::to_string(kept.pages);
  values["STATUS"] = kStatusReceived;
  values["FAXSPEED"] = kFaxSpeed;
  values["SENDTRY"] = "1";
  const auto added = journal_.Append(values);
  if (!added.ok()) {
    report.error = "journal: " + added.error;
    return report;
  }
  report.journalIndex = added.index;
  report.status = kStatusReceived;
  return report;
}

}  // namespace faxsim
