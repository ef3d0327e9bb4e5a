// A file mapped read-only into memory, for parsers that want the whole
// file as one view without reading it into a buffer first. Its pages are
// the page cache's: dropping them from this process costs only a re-read
// from the cache when they are touched again.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace sys {

class MappedFile {
 public:
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Null with `error` set when the file cannot be opened or mapped.
  static std::unique_ptr<MappedFile> Open(const std::string& path, std::error_code& error);

  std::string_view View() const { return {static_cast<const char*>(data_), size_}; }
  // Gives the pages touched so far back, so memory use does not grow with
  // the part of the file already parsed. The view stays valid.
  void DropResidentPages() const;

 private:
  MappedFile(void* data, size_t size) : data_(data), size_(size) {}
  void* data_;
  size_t size_;
};

}  // namespace sys
