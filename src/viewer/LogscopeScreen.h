// The terminal face of Logscope (ncurses): heading and menu bar, the list of
// stored lines (only visible rows are drawn), and a status line. Lines arrive
// from the receiver while the user works; nothing here blocks on the socket.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>

#include "viewer/TraceReceiver.h"
#include "viewer/TraceViewer.h"
#include "viewer/ViewerMenus.h"

class LogscopeScreen {
 public:
  LogscopeScreen(TraceViewer& viewer, TraceReceiver& receiver, const viewer::ViewerTexts& texts);
  ~LogscopeScreen();
  LogscopeScreen(const LogscopeScreen&) = delete;
  LogscopeScreen& operator=(const LogscopeScreen&) = delete;

  // Runs until Exit; returns the exit code.
  int Run();

 private:
  void DrainReceiver();
  void HandleKey(int key);
  void HandleMouse();
  void Execute(viewer::Command command);
  void RunMenu(std::size_t menuIndex, std::optional<std::size_t> pickedItem = std::nullopt);
  std::optional<std::string> Prompt(const std::string& question, const std::string& initial);
  bool ConfirmOverwrite(const std::string& path);
  void MoveFocus(long delta);
  void Draw();
  void DrawMenuBar();
  void DrawRows();
  void DrawStatus();
  int ListHeight() const;
  int MenuTitleColumn(std::size_t menuIndex) const;

  TraceViewer& viewer_;
  TraceReceiver& receiver_;
  const viewer::ViewerTexts& texts_;
  std::size_t top_ = 0;
  std::size_t focus_ = 0;
  bool followTail_ = true;
  std::set<std::size_t> selected_;
  std::string status_;
  bool running_ = true;
};
