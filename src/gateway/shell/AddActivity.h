// AddActivity: a progress line for the user, from any thread. It reaches the
// one published main window; while none is published the text is dropped.
#pragma once

#include <string>

namespace shell {
class GatewayMainWindow;

// Publishes the main window for AddActivity (nullptr withdraws it). Withdrawing
// waits for calls in progress, so the window may be destroyed afterwards.
void PublishMainWindow(GatewayMainWindow* window);

// Sets the status line of the published main window, if any.
void SetStatusLine(const std::string& text);
// The status line's text ("" without a published window).
std::string StatusLine();
// A notice in the page (and an activity line): what would have been a message box.
void AddNotice(const std::string& text);

// While one lives, the lines this thread adds to the activity list carry the
// id of the mail being worked on, as a field of their own beside the text.
class ActivityMailScope {
 public:
  explicit ActivityMailScope(std::string mailId);
  ~ActivityMailScope();
  ActivityMailScope(const ActivityMailScope&) = delete;
  ActivityMailScope& operator=(const ActivityMailScope&) = delete;

 private:
  std::string previous_;
};
// The mail id of the innermost scope on this thread, empty outside any.
const std::string& ActivityMailId();
}  // namespace shell

// Appends `text` to the activity list, split into lines of 200 characters.
void AddActivity(const std::string& text);
