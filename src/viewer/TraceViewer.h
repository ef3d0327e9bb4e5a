// What Logscope does with a trace line, independent of the screen: filter,
// store or redirect, save, clear. The terminal front end and the follow mode
// both sit on top of it.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "viewer/LineStore.h"

class TraceViewer {
 public:
  static constexpr const char* kStartLine = "Server log started";
  static constexpr std::size_t kRedirectLineLimit = 250;

  TraceViewer();

  // Handles one received text. Returns true when it was stored (and so should
  // appear on screen).
  bool Receive(std::string_view text);

  // Only lines beginning with `prefix` (byte comparison) are kept from now on;
  // empty means all.
  void SetFilter(std::string prefix) { filter_ = std::move(prefix); }
  const std::string& Filter() const { return filter_; }

  // Writes every stored line as "%s\n"; false when the file cannot be written.
  bool SaveTo(const std::string& path) const;

  // Sends further lines to `path` (created or replaced). Any earlier redirect
  // file is closed first; false, and lines shown again, when it cannot be opened.
  bool RedirectTo(const std::string& path);
  bool IsRedirected() const { return redirect_ != nullptr; }
  const std::string& RedirectPath() const { return redirectPath_; }

  void Clear() { lines_.Clear(); }
  const LineStore& Lines() const { return lines_; }

 private:
  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };

  LineStore lines_;
  std::string filter_;
  std::unique_ptr<std::FILE, FileCloser> redirect_;
  std::string redirectPath_;
};
