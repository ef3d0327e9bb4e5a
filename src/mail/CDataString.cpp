// See CDataString.h.
#include "mail/CDataString.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "trace/TraceLine.h"

void CDataString::Init(std::size_t initial, std::size_t growBy) {
  growBy_ = growBy;
  length_ = 0;
  // A zero initial size becomes 1, which leaves room for the terminator.
  Reallocate(initial == 0 ? 1 : initial);
  data_[0] = '\0';
  open_ = true;
}

void CDataString::Reallocate(std::size_t newCapacity) {
  auto fresh = std::make_unique<char[]>(newCapacity);
  // Copies the text and its terminator, capped at the new size. Finish asks for exactly length_ +
  // 1, so nothing is lost.
  if (data_) std::memcpy(fresh.get(), data_.get(), std::min(length_ + 1, newCapacity));
  data_ = std::move(fresh);
  capacity_ = newCapacity;
}

void CDataString::Append(std::string_view text) {
  // A default-constructed buffer allocates on first use, sized for the text plus growBy_.
  if (!data_) Init(text.size() + growBy_, growBy_);
  if (!open_) {
    // After Finish the capacity is only length_ + 1, so growing here first keeps the reopened
    // buffer from reallocating on every small append.
    Reallocate(capacity_ + text.size() + growBy_);
    open_ = true;
  }
  if (text.empty()) return;
  // Keep 100 bytes of head room, as the original did, so small appends rarely reallocate.
  if (capacity_ < length_ + text.size() + 100) Reallocate(capacity_ + growBy_ + text.size() + 100);
  std::memcpy(data_.get() + length_, text.data(), text.size());
  length_ += text.size();
  data_[length_] = '\0';
}

void CDataString::AddFormat(const char* format, ...) {
  try {
    char buffer[2048];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (n < 0) return;
    // vsnprintf returns the untruncated length, so n is capped at the 2047 characters that fit.
    Append(std::string_view(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof(buffer) - 1)));
  } catch (...) {
    TraceLine("Fatal error in CDataString::AddFormat");
  }
}

void CDataString::Finish() {
  if (!data_) return;
  Reallocate(length_ + 1);
  open_ = false;
}

void CDataString::Clear() {
  length_ = 0;
  // open_ is left as it is, so a finished buffer stays finished until the next Append.
  if (data_) data_[0] = '\0';
}
