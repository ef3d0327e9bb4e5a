// See TraceViewer.h.
#include "viewer/TraceViewer.h"

#include <cstring>

#include "platform/sys/AtomicFile.h"

// Every new viewer starts with this one line stored.
TraceViewer::TraceViewer() { lines_.Append(kStartLine); }

bool TraceViewer::Receive(std::string_view text) {
  // A text shorter than the filter compares unequal, so it is dropped.
  if (!filter_.empty() && text.compare(0, filter_.size(), filter_) != 0) return false;
  if (redirect_) {
    // While redirected, lines go only to the file, cut to 250 bytes and flushed one at a time;
    // returning false keeps them off the screen.
    std::string_view cut = text.substr(0, kRedirectLineLimit);
    std::fwrite(cut.data(), 1, cut.size(), redirect_.get());
    std::fputc('\n', redirect_.get());
    std::fflush(redirect_.get());
    return false;
  }
  lines_.Append(text);
  return true;
}

bool TraceViewer::SaveTo(const std::string& path) const {
  std::string content;
  for (std::size_t i = 0; i < lines_.Count(); ++i) {
    content += lines_.Line(i);
    content += '\n';
  }
  return !sys::WriteFileAtomically(path, content, 0644);
}

bool TraceViewer::RedirectTo(const std::string& path) {
  redirect_.reset();
  redirectPath_.clear();
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "w"));
  if (!file) return false;
  // The notice and a blank line are appended before redirect_ is set, so they land in the store
  // and on screen.
  lines_.Append("Redirected to file " + path);
  lines_.Append("");
  redirect_ = std::move(file);
  redirectPath_ = path;
  return true;
}
