// See ActivityLog.h.
#include "gateway/shell/ActivityLog.h"

#include "trace/LogSafeText.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shell {
namespace {

std::string UtcTimestamp() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char buffer[32];
  std::strftime(buffer, sizeof(buffer), "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buffer;
}

}  // namespace

std::vector<std::string> SplitActivityText(const std::string& text) {
  std::vector<std::string> pieces;
  for (std::size_t pos = 0; pos < text.size(); pos += ActivityLog::kMaxLineLength) {
    pieces.push_back(text.substr(pos, ActivityLog::kMaxLineLength));
  }
  return pieces;
}

ActivityLog::ActivityLog(const std::string& logFilePath, std::size_t maxLines, uint64_t maxFileBytes)
    : path_(logFilePath), maxFileBytes_(maxFileBytes), maxLines_(maxLines == 0 ? 1 : maxLines) {
  if (!path_.empty()) OpenFile();
}

void ActivityLog::OpenFile() {
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    std::fprintf(stderr, "pellgate: cannot open activity log %s: %s\n", path_.c_str(), std::strerror(errno));
    return;
  }
  struct stat status {};
  fileBytes_ = ::fstat(fd_, &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

// The full file keeps every line it has under its ".1" name (replacing the
// one before); the new lines start a fresh file.
void ActivityLog::TurnOverFile() {
  const std::string previous = path_ + ".1";
  if (::rename(path_.c_str(), previous.c_str()) != 0) {
    std::fprintf(stderr, "pellgate: turning over activity log %s failed: %s\n", path_.c_str(), std::strerror(errno));
    fileBytes_ = 0;  // keep appending; try again after another full file
    return;
  }
  ::close(fd_);
  OpenFile();
}

ActivityLog::~ActivityLog() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t ActivityLog::Add(const std::string& text, const std::string& mailId) {
  // Texts carry mail headers and file names: escaped once here, the list and
  // the file both get one line per piece and no terminal controls.
  std::vector<std::string> pieces = SplitActivityText(LogSafeText(text));
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::string& piece : pieces) {
    AppendToFile(piece, mailId);
    lines_.push_back(ActivityLine{++lastId_, std::move(piece), mailId});
    if (lines_.size() > maxLines_) lines_.pop_front();
  }
  return pieces.size();
}

void ActivityLog::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
  ++generation_;
}

std::vector<ActivityLine> ActivityLog::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {lines_.begin(), lines_.end()};
}

ActivityUpdate ActivityLog::LinesSince(uint64_t knownGeneration, uint64_t afterId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  ActivityUpdate update;
  update.generation = generation_;
  update.lastId = lastId_;
  if (lines_.empty()) return update;
  // Ids are consecutive within the list, so the first unseen line is found by index.
  uint64_t firstId = lines_.front().id;
  std::size_t start = 0;
  if (knownGeneration == generation_ && afterId >= firstId) {
    start = static_cast<std::size_t>(std::min<uint64_t>(afterId - firstId + 1, lines_.size()));
  }
  update.lines.assign(lines_.begin() + static_cast<std::ptrdiff_t>(start), lines_.end());
  return update;
}

// Called with mutex_ held, so lines reach the file in list order. One write()
// per line on an O_APPEND descriptor keeps lines whole.
void ActivityLog::AppendToFile(const std::string& line, const std::string& mailId) {
  if (fd_ < 0) return;
  std::string record = UtcTimestamp() + " ";
  if (!mailId.empty()) record += "[" + LogSafeText(mailId) + "] ";
  record += line + "\n";
  const char* data = record.data();
  std::size_t left = record.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::fprintf(stderr, "pellgate: writing activity log %s failed: %s\n", path_.c_str(), std::strerror(errno));
      ::close(fd_);
      fd_ = -1;  // reported once; the in-memory list goes on
      return;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  fileBytes_ += record.size();
  if (maxFileBytes_ && fileBytes_ >= maxFileBytes_) TurnOverFile();
}

}  // namespace shell
