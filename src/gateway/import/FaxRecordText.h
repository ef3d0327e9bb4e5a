// What the import derives from one journal record without touching the mail
// store: status texts, the subject, the record key, the fax time and which
// fax users a received fax belongs to.
#pragma once

#include <cstdint>
#include <string>

namespace import {

// "Empfangen", "Versandt", ... or "Status <code>" for codes the fax program
// may add later.
std::string FaxStatusText(const std::string& status);
// Sent faxes carry a digit status; everything else was received.
bool IsSendDirection(const std::string& status);
// "Fax von <remote> an <mynumber> <comment> <status text>".
std::string FaxSubject(const std::string& remote, const std::string& myNumber, const std::string& comment,
                       const std::string& statusText);
// "<computer>_<DATEI>_<FAXSTART>"; the computer name is cut to 128 characters.
std::string FaxRecordKey(const std::string& computerName, const std::string& file, const std::string& faxStart);
// FAXDATUM "d.m.y" and FAXSTART "h:m:s" as local time, in 100 ns units since
// 1601 (UTC). 0 when the date does not parse.
uint64_t FaxFileTime(const std::string& faxDatum, const std::string& faxStart);
// True when MYNUMBER is the user's MSN in one of its three written forms:
// as is, "0" + city + MSN, country + city + MSN. An empty MSN never matches.
bool MsnMatches(const std::string& myNumber, const std::string& msn, const std::string& countryCode,
                const std::string& cityCode);
// A journal value as template text: line breaks become blanks, so a value
// cannot end the subject line or start a header of the notice.
std::string PlainText(const std::string& value);
// Blanks cut at both ends / at the end only.
std::string TrimBoth(const std::string& text);
std::string TrimEnd(const std::string& text);

}  // namespace import
