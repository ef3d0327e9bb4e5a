// The field names of the fax program's journal that the gateway knows, in the
// order the template editor offers them as "#NAME#" placeholders.
#pragma once

#include <array>
#include <string_view>

namespace import {

inline constexpr std::array<std::string_view, 22> kJournalFieldNames = {
    "DATUM",    "ZEIT",     "RUFNUMMER", "RECEIVEID", "BEZCHNG",  "MYNUMBER",
    "DATEI",    "KOMMENTAR", "PAGES",    "FAXRES",    "STATUS",   "LOESCHEN",
    "ERROR",    "FAXSPEED", "FAXDATUM",  "FAXSTART",  "FAXDAUER", "SENDTIME",
    "SENDTRY",  "GEBUEHREN", "MODE",     "GEBUEHRSTR"};

}  // namespace import
