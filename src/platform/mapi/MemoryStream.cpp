// See MemoryStream.h.
#include "platform/mapi/MemoryStream.h"

#include <algorithm>
#include <cstring>

#include "platform/mapi/MapiGuids.h"

namespace mapi {

HRESULT MemoryStream::QueryInterface(const IID& iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IStream) {
    AddRef();
    *out = static_cast<IStream*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT MemoryStream::Read(void* buffer, ULONG size, ULONG* read) {
  if (!buffer && size) return STG_E_INVALIDPOINTER;
  // Reading at or past the end yields zero bytes and S_OK. With 10 bytes, position 8 and size 5, n
  // is 2 and the position ends at 10.
  size_t n = position_ < data_.size() ? std::min<size_t>(size, data_.size() - position_) : 0;
  if (n) std::memcpy(buffer, data_.data() + position_, n);
  position_ += n;
  if (read) *read = static_cast<ULONG>(n);
  return S_OK;
}

HRESULT MemoryStream::Write(const void* buffer, ULONG size, ULONG* written) {
  // Only a stream built with a commit function is writable.
  if (!commit_) return STG_E_ACCESSDENIED;
  if (!buffer && size) return STG_E_INVALIDPOINTER;
  // Writing past the end grows the string; after a Seek beyond the end, resize fills the gap with
  // zero bytes.
  if (data_.size() < position_ + size) data_.resize(position_ + size);
  if (size) std::memcpy(data_.data() + position_, buffer, size);
  position_ += size;
  if (written) *written = size;
  return S_OK;
}

HRESULT MemoryStream::Seek(int64_t move, ULONG origin, uint64_t* newPosition) {
  // An unknown origin yields base -1 and fails, and so does a target below zero. A target past the
  // end is accepted, and later reads there return nothing.
  int64_t base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? static_cast<int64_t>(position_)
               : origin == STREAM_SEEK_END ? static_cast<int64_t>(data_.size()) : -1;
  if (base < 0) return STG_E_INVALIDFUNCTION;
  if (base + move < 0) return STG_E_INVALIDFUNCTION;
  position_ = static_cast<size_t>(base + move);
  if (newPosition) *newPosition = position_;
  return S_OK;
}

HRESULT MemoryStream::SetSize(uint64_t size) {
  if (!commit_) return STG_E_ACCESSDENIED;
  data_.resize(size);
  return S_OK;
}

// Commit hands the whole buffer to the commit function and returns its result; a read-only stream
// commits nothing and still succeeds.
HRESULT MemoryStream::Commit(ULONG) { return commit_ ? commit_(data_) : S_OK; }

HRESULT MemoryStream::Stat(STATSTG* stat, ULONG) {
  if (!stat) return STG_E_INVALIDPOINTER;
  stat->cbSize = data_.size();
  return S_OK;
}

}  // namespace mapi
