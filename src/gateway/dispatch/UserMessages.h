// Where texts for the user go from the dispatch engine: the activity list of
// the main window and the notices of the web interface (which replace the
// original's message boxes, so nothing ever blocks the worker).
#pragma once

#include <functional>
#include <string>

namespace dispatch {

struct UserMessages {
  std::function<void(const std::string&)> activity;  // AddActivity
  std::function<void(const std::string&)> notice;    // a notice in the web interface

  void Activity(const std::string& text) const {
    if (activity) activity(text);
  }
  void Notice(const std::string& text) const {
    if (notice) notice(text);
  }
};

}  // namespace dispatch
