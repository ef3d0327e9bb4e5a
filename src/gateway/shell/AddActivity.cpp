// See AddActivity.h.
#include "gateway/shell/AddActivity.h"

#include <mutex>

#include "gateway/shell/GatewayMainWindow.h"

namespace shell {
namespace {

// The one main window; the mutex lets PublishMainWindow(nullptr) wait out
// callers on other threads before the window goes away.
std::mutex g_windowMutex;
GatewayMainWindow* g_mainWindow = nullptr;
// Each thread has its own current mail id, empty until an ActivityMailScope on that thread sets
// one.
thread_local std::string t_mailId;

}  // namespace

void PublishMainWindow(GatewayMainWindow* window) {
  std::lock_guard<std::mutex> lock(g_windowMutex);
  g_mainWindow = window;
}

void SetStatusLine(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_windowMutex);
  if (g_mainWindow) g_mainWindow->SetStatusLine(text);
}

std::string StatusLine() {
  std::lock_guard<std::mutex> lock(g_windowMutex);
  return g_mainWindow ? g_mainWindow->StatusLine() : std::string();
}

void AddNotice(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_windowMutex);
  if (g_mainWindow) g_mainWindow->AddNotice(text);
}

// Saves the enclosing scope's id and installs the new one; the destructor puts the saved id back,
// so nested scopes on one thread unwind in order.
ActivityMailScope::ActivityMailScope(std::string mailId) : previous_(std::move(t_mailId)) {
  t_mailId = std::move(mailId);
}

ActivityMailScope::~ActivityMailScope() { t_mailId = std::move(previous_); }

// The reference is to this thread's variable, so it changes when a scope on this thread opens or
// closes.
const std::string& ActivityMailId() { return t_mailId; }

}  // namespace shell

void AddActivity(const std::string& text) {
  // The mutex is held for the whole call, so PublishMainWindow(nullptr) cannot return while the
  // window is still being used here.
  std::lock_guard<std::mutex> lock(shell::g_windowMutex);
  if (shell::g_mainWindow) shell::g_mainWindow->AddActivity(text);
}
