// See GatewayMainWindow.h.
#include "gateway/shell/GatewayMainWindow.h"

#include <cstdio>

#include "gateway/shell/AddActivity.h"
#include "gateway/shell/ServiceManager.h"
#include "trace/LogSafeText.h"

namespace shell {

GatewayMainWindow::GatewayMainWindow(const Options& options)
    : activities_(options.activityLogPath, options.maxActivityLines), echoToStderr_(options.echoToStderr) {}

void GatewayMainWindow::AddActivity(const std::string& text) {
  // A line the log did not take is neither echoed nor counted as a change.
  if (activities_.Add(text, ActivityMailId()) == 0) return;
  if (echoToStderr_)
    std::fprintf(stderr, "%spellgate: %s\n", JournalLevelPrefix(6).c_str(), LogSafeText(text).c_str());
  Changed();
}

void GatewayMainWindow::DeleteLog() {
  activities_.Clear();
  Changed();
}

std::string GatewayMainWindow::StatusLine() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return statusLine_;
}

// The no-op check and the store share one lock; Changed() takes mutex_ itself, so it is called
// only after the inner scope has released it, since std::mutex is not recursive.
void GatewayMainWindow::SetStatusLine(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (statusLine_ == text) return;
    statusLine_ = text;
  }
  Changed();
}

void GatewayMainWindow::SetInformationLine(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (informationLine_ == text) return;
    informationLine_ = text;
  }
  Changed();
}

void GatewayMainWindow::SetFaxCounter(int count) {
  std::string text = std::to_string(count);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (faxCounter_ == text) return;  // the worker refreshes every second
    faxCounter_ = text;
  }
  Changed();
}

// Notices are only ever appended here; DeleteLog clears the activity lines, not these. The lock is
// released before AddActivity, whose Changed() locks again.
void GatewayMainWindow::AddNotice(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    notices_.push_back(text);
  }
  AddActivity(text);
}

MainWindowView GatewayMainWindow::View(uint64_t knownGeneration, uint64_t afterId) const {
  MainWindowView view;
  {
    // One lock for all the fields, so they match the version reported with them.
    std::lock_guard<std::mutex> lock(mutex_);
    view.version = version_;
    view.statusLine = statusLine_;
    view.informationLine = informationLine_;
    view.faxCounter = faxCounter_;
    view.notices = notices_;
  }
  // Read after the version: a change in between shows up again at the next
  // wait, never gets lost.
  view.activity = activities_.LinesSince(knownGeneration, afterId);
  return view;
}

uint64_t GatewayMainWindow::Version() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return version_;
}

// waiting_ counts this viewer and waitingChanged_ wakes WaitForWaiting. The predicate returns at
// once when the version already differs and ignores spurious wake-ups. The returned version may
// equal knownVersion after a timeout or Close().
uint64_t GatewayMainWindow::WaitForChange(uint64_t knownVersion, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  ++waiting_;
  waitingChanged_.notify_all();
  changed_.wait_for(lock, timeout, [&] { return closed_ || version_ != knownVersion; });
  --waiting_;
  return version_;
}

int GatewayMainWindow::WaitForWaiting(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // A count of 0 or less returns at once.
  waitingChanged_.wait_for(lock, timeout, [&] { return waiting_ >= count; });
  return waiting_;
}

int GatewayMainWindow::Waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}

void GatewayMainWindow::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  // closed_ is never reset, so every later WaitForChange returns without waiting.
  closed_ = true;
  changed_.notify_all();
}

void GatewayMainWindow::Changed() {
  std::lock_guard<std::mutex> lock(mutex_);
  // version_ starts at 1, so a viewer that passes 0 to WaitForChange gets the state at once.
  ++version_;
  changed_.notify_all();
}

}  // namespace shell
