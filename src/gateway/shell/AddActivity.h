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
}  // namespace shell

// Appends `text` to the activity list, split into lines of 200 characters.
void AddActivity(const std::string& text);
