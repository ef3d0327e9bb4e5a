// The activity list of the main window: progress lines the user should see.
// Long texts are split into lines of at most 200 characters; every line is
// also appended to a log file, while memory keeps only the newest lines. The
// file is turned over to "<file>.1" when it reaches its size limit, so a
// gateway running for months does not fill the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace shell {

struct ActivityLine {
  uint64_t id = 0;  // increases by one per line for the whole run
  std::string text;
  std::string mailId;  // the mail the line is about; empty for none
};

// What a reader has not seen yet. When `generation` differs from the one the
// reader knows, the list was emptied meanwhile and `lines` holds the whole list.
struct ActivityUpdate {
  uint64_t generation = 0;
  uint64_t lastId = 0;
  std::vector<ActivityLine> lines;
};

class ActivityLog {
 public:
  static constexpr std::size_t kMaxLineLength = 200;
  static constexpr std::size_t kDefaultMaxLines = 10000;
  static constexpr uint64_t kDefaultMaxFileBytes = 16u << 20;

  // `logFilePath` empty: memory only. A file that cannot be opened is reported
  // once on stderr; the list itself keeps working.
  explicit ActivityLog(const std::string& logFilePath, std::size_t maxLines = kDefaultMaxLines,
                       uint64_t maxFileBytes = kDefaultMaxFileBytes);
  ~ActivityLog();
  ActivityLog(const ActivityLog&) = delete;
  ActivityLog& operator=(const ActivityLog&) = delete;

  // Appends the text as lines of at most 200 characters, in order. An empty
  // text adds nothing. Returns the number of lines added. Any thread. Lines
  // about a mail carry its id; in the file it stands in brackets after the
  // time ("... [ID] text").
  std::size_t Add(const std::string& text, const std::string& mailId = {});

  // "Delete log": empties the in-memory list (the file keeps its lines).
  void Clear();

  std::vector<ActivityLine> Lines() const;
  // The lines after `afterId`, or all lines when `knownGeneration` is stale.
  ActivityUpdate LinesSince(uint64_t knownGeneration, uint64_t afterId) const;

  const std::string& FilePath() const { return path_; }

 private:
  void AppendToFile(const std::string& line, const std::string& mailId);
  void OpenFile();
  void TurnOverFile();

  mutable std::mutex mutex_;
  std::string path_;
  int fd_ = -1;
  uint64_t fileBytes_ = 0;
  uint64_t maxFileBytes_;
  std::size_t maxLines_;
  std::deque<ActivityLine> lines_;
  uint64_t lastId_ = 0;
  uint64_t generation_ = 1;
};

// Splits a text into the pieces the activity list shows: 200 characters each,
// the last one shorter; nothing for an empty text.
std::vector<std::string> SplitActivityText(const std::string& text);

}  // namespace shell
