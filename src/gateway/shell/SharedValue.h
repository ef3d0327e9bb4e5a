// A setting that several threads read while one replaces it whole (a text or
// a list). Readers always get a complete old or new value, never a torn one.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

template <typename T>
class SharedValue {
 public:
  SharedValue() : value_(std::make_shared<const T>()) {}
  explicit SharedValue(T initial) : value_(std::make_shared<const T>(std::move(initial))) {}
  SharedValue(const SharedValue&) = delete;
  SharedValue& operator=(const SharedValue&) = delete;

  // A copy of the current value.
  T Get() const { return *Snapshot(); }

  // The current value, kept alive for the caller even if it is replaced
  // meanwhile; cheap for long lists.
  std::shared_ptr<const T> Snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }

  void Set(T next) {
    auto replacement = std::make_shared<const T>(std::move(next));
    std::lock_guard<std::mutex> lock(mutex_);
    value_.swap(replacement);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const T> value_;
};
