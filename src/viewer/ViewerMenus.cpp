// See ViewerMenus.h.
#include "viewer/ViewerMenus.h"

#include <cstdlib>
#include <cstring>

namespace viewer {
namespace {

// Item keys double as the shortcuts HandleKey looks up. Non-ASCII letters are UTF-8 byte escapes,
// and each literal is split after an escape so that following letters such as "ber" are not read
// as more hex digits.
ViewerTexts MakeGerman() {
  ViewerTexts t;
  t.german = true;
  t.menus = {
      {"Datei", {{"Save", Command::kSave, 's'}, {"Exit", Command::kExit, 'q'}}},
      {"Filter",
       {{"All", Command::kFilterAll, '0'},
        {"Corbsync", Command::kFilterCorbsync, '1'},
        {"Haldlib", Command::kFilterHaldlib, '2'},
        {"Brimvale", Command::kFilterBrimvale, '3'},
        {"Lock", Command::kFilterLock, '4'}}},
      {"Log",
       {{"Zum Server verbinden", Command::kConnect, 'c'},
        {"In Datei speichern", Command::kRedirect, 'r'},
        {"L\xC3\xB6schen", Command::kClear, 'l'}}},
      {"?", {{"Inf" "o \xC3\xBC" "ber Logscope...", Command::kAbout, 'a'}}},
  };
  t.keyHelp = "F10 Men\xC3\xBC  s Save  r Umleiten  l L\xC3\xB6schen  c Server  0-4 Filter  a Info  q Exit";
  t.savePrompt = "Speichern unter: ";
  t.redirectPrompt = "Umleiten in Datei: ";
  t.overwriteQuestion = " existiert. \xC3\x9C" "berschreiben? (j/n)";
  // German answers with 'j'; ConfirmOverwrite also accepts 'y'.
  t.yesKey = 'j';
  t.saveFailed = "Datei konnte nicht geschrieben werden: ";
  t.saved = "Gespeichert: ";
  t.redirectFailed = "Datei konnte nicht ge\xC3\xB6" "ffnet werden: ";
  t.noServer = "Kein Server gefunden";
  t.askedServer = "Anfrage gesendet an ";
  t.filterSet = "Filter: ";
  t.about = "Logscope - Anzeige der Trace-Zeilen von Pellgate und Pelltrans";
  return t;
}

// English offers no Redirect or filter items, so 'r' and 0-4 do nothing in English; german and
// yesKey keep their defaults, false and 'y'.
ViewerTexts MakeEnglish() {
  ViewerTexts t;
  t.menus = {
      {"File", {{"Save...", Command::kSave, 's'}, {"Exit", Command::kExit, 'q'}}},
      {"Log", {{"Connect to server", Command::kConnect, 'c'}, {"Clear screen", Command::kClear, 'l'}}},
      {"?", {{"About Logscope...", Command::kAbout, 'a'}}},
  };
  t.keyHelp = "F10 Menu  s Save  l Clear screen  c Connect to server  a About  q Exit";
  t.savePrompt = "Save to file: ";
  t.redirectPrompt = "Redirect to file: ";
  t.overwriteQuestion = " exists. Overwrite? (y/n)";
  t.saveFailed = "Could not write ";
  t.saved = "Saved to ";
  t.redirectFailed = "Could not open ";
  t.noServer = "No server found";
  t.askedServer = "Asked ";
  t.filterSet = "Filter: ";
  t.about = "Logscope - shows the trace lines of Pellgate and Pelltrans";
  return t;
}

}  // namespace

// The first variable that is set and non-empty decides. With LC_ALL unset, LC_MESSAGES=en_US and
// LANG=de_DE, the result is false.
bool LocaleIsGerman() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return std::strncmp(value, "de", 2) == 0;
  }
  return false;
}

// Each set is built once on first use and lives until the program ends, so the reference
// LogscopeScreen keeps stays valid.
const ViewerTexts& TextsFor(bool german) {
  static const ViewerTexts kGerman = MakeGerman();
  static const ViewerTexts kEnglish = MakeEnglish();
  return german ? kGerman : kEnglish;
}

// All, and every command that is not a filter, gives "", which clears the filter.
std::string FilterPrefix(Command filter) {
  switch (filter) {
    case Command::kFilterCorbsync: return "Corbsync:";
    case Command::kFilterHaldlib: return "Haldlib:";
    case Command::kFilterBrimvale: return "NorpeerServer:";
    case Command::kFilterLock: return "Lock";
    default: return "";
  }
}

}  // namespace viewer
