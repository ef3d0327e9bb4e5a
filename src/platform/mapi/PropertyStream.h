// IStream on one property of a store object (OpenProperty with IID_IStream).
// A binary value that grows past kLargeValueSize moves to a temporary file
// (LargeValue), so writing a large attachment never holds it in memory; a
// large value opened for reading is read from its file.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/mapi/PropMap.h"
#include "platform/mapi/RefCounted.h"

namespace mapi {

class PropertyStream : public RefCounted<IStream> {
 public:
  using CommitFn = std::function<HRESULT(StoredProp)>;
  // `value` is the current value (tag 0 for a new one). A null `commit`
  // makes a read-only stream; otherwise Commit hands the value to it.
  PropertyStream(ULONG tag, StoredProp value, CommitFn commit);

  HRESULT QueryInterface(const IID& iid, void** out) override;
  HRESULT Read(void* buffer, ULONG size, ULONG* read) override;
  HRESULT Write(const void* buffer, ULONG size, ULONG* written) override;
  HRESULT Seek(int64_t move, ULONG origin, uint64_t* newPosition) override;
  HRESULT SetSize(uint64_t size) override;
  HRESULT Commit(ULONG flags) override;
  HRESULT Stat(STATSTG* stat, ULONG flags) override;

 private:
  uint64_t Size() const;
  // Before a change: a value shared with the object gets a file of its
  // own, and memory turns into a file once the value is large.
  HRESULT PrepareWrite(uint64_t end);

  ULONG tag_;
  std::string memory_;
  std::shared_ptr<const LargeValue> shared_;  // not ours to change
  std::shared_ptr<LargeValue> own_;
  uint64_t position_ = 0;
  CommitFn commit_;
};

}  // namespace mapi
