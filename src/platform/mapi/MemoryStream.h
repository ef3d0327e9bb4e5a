// IStream over bytes in memory. A property stream is read from a copy of the
// value and, when opened for writing, hands its bytes to `commit` on Commit.
#pragma once

#include <functional>
#include <string>

#include "platform/mapi/RefCounted.h"

namespace mapi {

class MemoryStream : public RefCounted<IStream> {
 public:
  using CommitFn = std::function<HRESULT(const std::string&)>;
  // A null `commit` makes a read-only stream.
  MemoryStream(std::string data, CommitFn commit) : data_(std::move(data)), commit_(std::move(commit)) {}

  HRESULT QueryInterface(const IID& iid, void** out) override;
  HRESULT Read(void* buffer, ULONG size, ULONG* read) override;
  HRESULT Write(const void* buffer, ULONG size, ULONG* written) override;
  HRESULT Seek(int64_t move, ULONG origin, uint64_t* newPosition) override;
  HRESULT SetSize(uint64_t size) override;
  HRESULT Commit(ULONG flags) override;
  HRESULT Stat(STATSTG* stat, ULONG flags) override;

  const std::string& Data() const { return data_; }

 private:
  std::string data_;
  size_t position_ = 0;
  CommitFn commit_;
};

}  // namespace mapi
