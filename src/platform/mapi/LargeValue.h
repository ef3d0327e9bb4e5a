// A property value too large to keep in memory (attachment data, a fax
// document): its bytes live in an unnamed temporary file that vanishes with
// the last reference. Values handed to a PropMap are never changed again;
// a writer that wants to change one works on a Copy().
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace mapi {

// Binary values from this size on are kept in a temporary file.
constexpr size_t kLargeValueSize = 256 * 1024;

class LargeValue {
 public:
  ~LargeValue();
  LargeValue(const LargeValue&) = delete;
  LargeValue& operator=(const LargeValue&) = delete;

  // An empty file in the temporary directory ($TMPDIR or /tmp); null when
  // none can be made (the caller then keeps the value in memory).
  static std::shared_ptr<LargeValue> Create();
  static std::shared_ptr<LargeValue> FromBytes(std::string_view bytes);
  std::shared_ptr<LargeValue> Copy() const;

  uint64_t Size() const { return size_; }
  // False when the file cannot be written (disk full): nothing is lost,
  // the caller still holds the bytes.
  bool WriteAt(uint64_t offset, const void* data, size_t length);
  bool Resize(uint64_t size);
  // Exactly `length` bytes from `offset`; false when they are not all there.
  bool ReadAt(uint64_t offset, void* data, size_t length) const;
  bool ReadAll(std::string& out) const;

 private:
  explicit LargeValue(int fd) : fd_(fd) {}
  int fd_;
  uint64_t size_ = 0;
};

}  // namespace mapi
