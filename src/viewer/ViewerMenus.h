// Logscope's commands and its menus in German and English. The English menus
// carry only Save, Exit, Connect to server and Clear screen (plus About, which
// lives in the system menu in both languages).
#pragma once

#include <string>
#include <vector>

namespace viewer {

enum class Command {
  kSave, kExit, kFilterAll, kFilterCorbsync, kFilterHaldlib, kFilterBrimvale, kFilterLock,
  kConnect, kRedirect, kClear, kAbout
};

struct MenuItem {
  std::string label;
  Command command;
  int key;  // shortcut shown in the status line
};

struct Menu {
  std::string title;
  std::vector<MenuItem> items;
};

struct ViewerTexts {
  bool german = false;
  std::vector<Menu> menus;
  std::string keyHelp;        // status line when nothing else is shown
  std::string savePrompt;     // "Save to file: "
  std::string redirectPrompt;
  std::string overwriteQuestion;  // "... exists. Overwrite? (y/n)"
  int yesKey = 'y';
  std::string saveFailed;
  std::string saved;
  std::string redirectFailed;
  std::string noServer;
  std::string askedServer;    // followed by the server's name
  std::string filterSet;      // followed by the prefix or "(all)"
  std::string about;
};

// German when the locale (LC_ALL, LC_MESSAGES, LANG, in that order) starts with "de".
bool LocaleIsGerman();
const ViewerTexts& TextsFor(bool german);

// The prefix a filter command sets; empty for All.
std::string FilterPrefix(Command filter);

}  // namespace viewer
