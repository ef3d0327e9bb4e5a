// GatewayMainWindow: what the main window shows — the activity list, the
// status line, the information line, the imported-fax counter and notices —
// kept as state that the web interface renders. Every change bumps a version
// so viewers can wait for the next change instead of polling.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "gateway/shell/ActivityLog.h"

namespace shell {

struct MainWindowView {
  uint64_t version = 0;
  ActivityUpdate activity;
  std::string statusLine;
  std::string informationLine;
  std::string faxCounter;
  std::vector<std::string> notices;
};

class GatewayMainWindow {
 public:
  struct Options {
    std::string activityLogPath;  // empty: no file
    std::size_t maxActivityLines = ActivityLog::kDefaultMaxLines;
    bool echoToStderr = false;    // systemd picks stderr up as the journal
  };

  explicit GatewayMainWindow(const Options& options);
  GatewayMainWindow(const GatewayMainWindow&) = delete;
  GatewayMainWindow& operator=(const GatewayMainWindow&) = delete;

  void AddActivity(const std::string& text);
  // "Delete log".
  void DeleteLog();
  void SetStatusLine(const std::string& text);
  std::string StatusLine() const;
  void SetInformationLine(const std::string& text);
  // The imported-fax counter, shown as "%d".
  void SetFaxCounter(int count);
  // A message that would have been a message box: kept visible in the page
  // and added to the activity list.
  void AddNotice(const std::string& text);

  // The state, with the activity lines a viewer at (generation, afterId) lacks.
  MainWindowView View(uint64_t knownGeneration, uint64_t afterId) const;
  uint64_t Version() const;
  // Blocks until the version differs from `knownVersion`, the timeout passes
  // or Close() is called; returns the current version.
  uint64_t WaitForChange(uint64_t knownVersion, std::chrono::milliseconds timeout) const;
  // Wakes every waiter for good (shut-down).
  void Close();
  // How many viewers are inside WaitForChange now.
  int Waiting() const;
  // Blocks until at least `count` viewers wait or the timeout passes; returns
  // how many wait then.
  int WaitForWaiting(int count, std::chrono::milliseconds timeout) const;

  const ActivityLog& Activities() const { return activities_; }

 private:
  void Changed();

  ActivityLog activities_;
  bool echoToStderr_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable std::condition_variable waitingChanged_;
  uint64_t version_ = 1;
  bool closed_ = false;
  mutable int waiting_ = 0;
  std::string statusLine_ = "Status";
  std::string informationLine_;
  std::string faxCounter_ = "0";
  std::vector<std::string> notices_;
};

}  // namespace shell
