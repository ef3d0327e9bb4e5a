// See NoticeTexts.h. German texts in ISO-8859-1, as the templates are.
#include "gateway/dispatch/NoticeTexts.h"

#include <utility>

namespace dispatch {
namespace {

// Pairs of an English text and its German form. A lookup succeeds only when the engine's English
// matches an entry exactly, including case and punctuation. The German strings are bytes in
// ISO-8859-1 written as hex escapes. A hex escape takes every hex digit that follows, so a letter
// a-f right after one has to be an escape of its own, as "\x64" is in the damaged-text entry.
// Should an English text appear twice, the first pair is the one used.
const std::pair<const char*, const char*> kGerman[] = {
    {"the whole message", "die ganze Nachricht"},
    {"nothing", "nichts"},
    {"the text of the message", "der Text der Nachricht"},
    {"the HTML text of the message", "der HTML-Text der Nachricht"},
    {"an image of the message", "ein Bild der Nachricht"},
    {"no fax number was found in the X-Faxrecip header, the recipients or the subject",
     "weder im X-Faxrecip-Kopf noch in den Empf\xE4ngern oder im Betreff steht eine Faxnummer"},
    {"it holds nothing that can be faxed", "sie enth\xE4lt nichts, was sich faxen l\xE4sst"},
    {"this type of file is not allowed for faxing", "diese Dateiart darf nicht gefaxt werden"},
    {"no print method takes this type", "f\xFCr diese Dateiart gibt es keinen Druckweg"},
    {"LibreOffice, which converts this type, is not installed on the fax gateway",
     "LibreOffice, das diese Dateiart umwandelt, ist auf dem Fax-Gateway nicht installiert"},
    {"it could not be converted or printed", "sie lie\xDF sich nicht umwandeln oder drucken"},
    {"the print program did not finish in time", "das Druckprogramm wurde nicht rechtzeitig fertig"},
    {"the print program could not be started", "das Druckprogramm lie\xDF sich nicht starten"},
    {"the print command for this type is not valid", "der Druckbefehl f\xFCr diese Dateiart ist ung\xFCltig"},
    {"the print script for this type failed", "das Druckskript f\xFCr diese Dateiart schlug fehl"},
    {"the fax printer or the converter is not ready", "der Faxdrucker oder der Umwandler ist nicht bereit"},
    {"the file viewer could not be started", "der Dateibetrachter lie\xDF sich nicht starten"},
    {"the file viewer failed to print it", "der Dateibetrachter konnte sie nicht drucken"},
    {"an attached Outlook message cannot be read by the gateway",
     "eine angeh\xE4ngte Outlook-Nachricht kann das Gateway nicht lesen"},
    {"Outlook's rich text (TNEF) cannot be read by the gateway",
     "Outlooks Rich Text (TNEF) kann das Gateway nicht lesen"},
    {"Outlook's rich text (TNEF) could not be read", "Outlooks Rich Text (TNEF) lie\xDF sich nicht lesen"},
    {"part of Outlook's rich text (TNEF) was damaged and is left out",
     "ein Teil von Outlooks Rich Text (TNEF) war besch\xE4\x64igt und fehlt"},
    {"the attached Outlook message could not be read", "die angeh\xE4ngte Outlook-Nachricht lie\xDF sich nicht lesen"},
    {"a message attached inside an Outlook message is not printed",
     "eine Nachricht, die in einer Outlook-Nachricht steckt, wird nicht gedruckt"},
    {"it could not be read from the Outlook message", "sie lie\xDF sich nicht aus der Outlook-Nachricht lesen"},
};

}  // namespace

// Only the exact text "de" selects German; "DE", "de-DE" or an empty language all give the English
// back unchanged.
std::string NoticeText(const std::string& english, const std::string& language) {
  if (language != "de") return english;
  // A linear scan of the table, which is small and read-only. The first exact match returns its
  // German text.
  for (const auto& [from, to] : kGerman)
    if (english == from) return to;
  // No entry matched, for example a print system's own message, so the caller's English text is
  // returned as given.
  return english;
}

}  // namespace dispatch
