// See MappedFile.h.
#include "platform/sys/MappedFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sys {

MappedFile::~MappedFile() {
  // A size of zero means an empty file that was never mapped.
  if (size_) ::munmap(data_, size_);
}

std::unique_ptr<MappedFile> MappedFile::Open(const std::string& path, std::error_code& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = {errno, std::generic_category()};
    return nullptr;
  }
  struct stat info {};
  // Only a regular file is mapped; a directory or device is refused.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = S_ISREG(info.st_mode) ? std::error_code(errno, std::generic_category())
                                  : std::make_error_code(std::errc::invalid_argument);
    ::close(fd);
    return nullptr;
  }
  size_t size = static_cast<size_t>(info.st_size);
  void* data = nullptr;
  // An empty file gets no mapping, since mmap rejects length 0; View then returns an empty view.
  if (size) {
    data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) {
      error = {errno, std::generic_category()};
      ::close(fd);
      return nullptr;
    }
    ::madvise(data, size, MADV_SEQUENTIAL);
  }
  ::close(fd);  // the mapping keeps the file
  error.clear();
  return std::unique_ptr<MappedFile>(new MappedFile(data, size));
}

void MappedFile::DropResidentPages() const {
  // For this private read-only mapping the dropped pages are read back from the file when next
  // touched.
  if (size_) ::madvise(data_, size_, MADV_DONTNEED);
}

}  // namespace sys
