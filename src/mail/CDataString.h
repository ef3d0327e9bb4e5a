// Growable zero-terminated text buffer in which mail text is assembled.
// Grows in steps of `growBy` so that appending many lines stays cheap;
// Finish() trims the allocation once the text is complete.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

class CDataString {
 public:
  CDataString() = default;
  CDataString(std::size_t initial, std::size_t growBy) { Init(initial, growBy); }
  CDataString(const CDataString&) = delete;
  CDataString& operator=(const CDataString&) = delete;
  CDataString(CDataString&&) noexcept = default;
  CDataString& operator=(CDataString&&) noexcept = default;

  // Allocates `initial` bytes holding an empty text (the mail model uses 10240, 10240).
  void Init(std::size_t initial, std::size_t growBy);
  // Appends `text` (may contain NUL bytes). After Finish() the buffer grows
  // again first. An empty text changes nothing.
  void Append(std::string_view text);
  // printf into a 2048-byte buffer (at most 2047 characters, the rest cut), then Append.
  void AddFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Shrinks the allocation to the text plus terminator; Append reopens it.
  void Finish();
  // Empties the text, keeping the allocation.
  void Clear();

  const char* Data() const { return data_ ? data_.get() : ""; }
  std::size_t Length() const { return length_; }
  std::size_t Capacity() const { return capacity_; }
  bool IsFinished() const { return data_ && !open_; }
  std::string_view View() const { return {Data(), length_}; }
  std::string Str() const { return std::string(View()); }

 private:
  void Reallocate(std::size_t newCapacity);

  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
  std::size_t length_ = 0;
  std::size_t growBy_ = 10240;
  bool open_ = false;  // false after Finish(): the original's null cursor
};
