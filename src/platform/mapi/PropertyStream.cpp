// See PropertyStream.h. Gaps left by seeking past the end read as zeros,
// in memory as in the file.
#include "platform/mapi/PropertyStream.h"

#include <algorithm>
#include <cstring>

#include "platform/mapi/MapiGuids.h"

namespace mapi {

// The value's bytes or its shared file are taken over; shared_ is only ever read, so the object's
// value stays untouched until Commit.
PropertyStream::PropertyStream(ULONG tag, StoredProp value, CommitFn commit)
    : tag_(tag), memory_(std::move(value.bytes)), shared_(std::move(value.large)), commit_(std::move(commit)) {}

HRESULT PropertyStream::QueryInterface(const IID& iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IStream) {
    AddRef();
    *out = static_cast<IStream*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// own_ is checked first, then shared_, then memory; at most one of the first two is set at a time.
uint64_t PropertyStream::Size() const {
  if (own_) return own_->Size();
  if (shared_) return shared_->Size();
  return memory_.size();
}

HRESULT PropertyStream::Read(void* buffer, ULONG size, ULONG* read) {
  if (!buffer && size) return STG_E_INVALIDPOINTER;
  uint64_t total = Size();
  // A position at or past the end reads nothing and still succeeds, reporting zero bytes read.
  size_t n = position_ < total ? static_cast<size_t>(std::min<uint64_t>(size, total - position_)) : 0;
  if (n) {
    const LargeValue* file = own_ ? own_.get() : shared_.get();
    if (file) {
      if (!file->ReadAt(position_, buffer, n)) return STG_E_READFAULT;
    } else {
      std::memcpy(buffer, memory_.data() + position_, n);
    }
  }
  position_ += n;
  if (read) *read = static_cast<ULONG>(n);
  return S_OK;
}

// A shared file is copied before the first change, so writes never touch the file the object
// holds; a binary reaching kLargeValueSize moves from memory into a file.
HRESULT PropertyStream::PrepareWrite(uint64_t end) {
  if (shared_) {
    own_ = shared_->Copy();
    if (!own_) return STG_E_MEDIUMFULL;
    shared_.reset();
  }
  if (!own_ && PROP_TYPE(tag_) == PT_BINARY && end >= kLargeValueSize) {
    // Without a file the value stays in memory: slower, nothing lost.
    if ((own_ = LargeValue::FromBytes(memory_))) std::string().swap(memory_);
  }
  return S_OK;
}

HRESULT PropertyStream::Write(const void* buffer, ULONG size, ULONG* written) {
  if (!commit_) return STG_E_ACCESSDENIED;
  if (!buffer && size) return STG_E_INVALIDPOINTER;
  if (HRESULT hr = PrepareWrite(position_ + size); FAILED(hr)) return hr;
  if (own_) {
    // Writing past the end first grows the file, so the gap reads as zeros.
    if (position_ > own_->Size() && !own_->Resize(position_)) return STG_E_MEDIUMFULL;
    if (size && !own_->WriteAt(position_, buffer, size)) return STG_E_MEDIUMFULL;
  } else {
    if (memory_.size() < position_ + size) memory_.resize(static_cast<size_t>(position_ + size));
    if (size) std::memcpy(memory_.data() + position_, buffer, size);
  }
  position_ += size;
  if (written) *written = size;
  return S_OK;
}

HRESULT PropertyStream::Seek(int64_t move, ULONG origin, uint64_t* newPosition) {
  int64_t base = origin == STREAM_SEEK_SET ? 0
               : origin == STREAM_SEEK_CUR ? static_cast<int64_t>(position_)
               : origin == STREAM_SEEK_END ? static_cast<int64_t>(Size())
                                           : -1;
  // An unknown origin or a target before zero fails; positions past the end are allowed.
  if (base < 0 || base + move < 0) return STG_E_INVALIDFUNCTION;
  position_ = static_cast<uint64_t>(base + move);
  if (newPosition) *newPosition = position_;
  return S_OK;
}

HRESULT PropertyStream::SetSize(uint64_t size) {
  if (!commit_) return STG_E_ACCESSDENIED;
  if (HRESULT hr = PrepareWrite(size); FAILED(hr)) return hr;
  if (own_) return own_->Resize(size) ? S_OK : STG_E_MEDIUMFULL;
  memory_.resize(static_cast<size_t>(size));
  return S_OK;
}

HRESULT PropertyStream::Commit(ULONG) {
  if (!commit_) return S_OK;
  // A memory value is handed over as a copy, so the stream stays usable after the commit.
  if (!own_ && !shared_) return commit_(StoredProp{tag_, memory_});
  // The object now shares the file; a later write works on a copy.
  if (own_) shared_ = std::move(own_);
  return commit_(StoredProp{tag_, {}, shared_});
}

// Only the size is filled in; other STATSTG fields are left as the caller set them.
HRESULT PropertyStream::Stat(STATSTG* stat, ULONG) {
  if (!stat) return STG_E_INVALIDPOINTER;
  stat->cbSize = Size();
  return S_OK;
}

}  // namespace mapi
