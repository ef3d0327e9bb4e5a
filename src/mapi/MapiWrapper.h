// Reference-counted wrappers over the store's objects with the operations
// the gateway and the transport use. A checked call that fails throws
// CMAPIException with the operation's name as context.
#pragma once

#include <cstdio>
#include <string>

#include "mapi/CMAPIException.h"
#include "mapi/EntryId.h"
#include "mapi/MapiBuffer.h"
#include "mapi/MapiRowSet.h"
#include "platform/mapi/MapiInterfaces.h"

// Holds one interface pointer: add-reference on copy, release on overwrite
// and destruction.
template <class I>
class MapiPtr {
 public:
  MapiPtr() = default;
  // Takes over the reference the caller holds.
  explicit MapiPtr(I* p) : p_(p) {}
  MapiPtr(const MapiPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  MapiPtr& operator=(const MapiPtr& o) {
    if (o.p_) o.p_->AddRef();
    Reset(o.p_);
    return *this;
  }
  ~MapiPtr() { Reset(nullptr); }

  void Reset(I* p) {
    if (p_) p_->Release();
    p_ = p;
  }
  I* Get() const { return p_; }
  I* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 protected:
  I* p_ = nullptr;
};

class CGenMapiPropPtr : public MapiPtr<mapi::IMAPIProp> {
 public:
  using MapiPtr::MapiPtr;

  // The property's value in its own block; throws "GetStrProp"-style errors
  // through the generic check.
  MapiBuffer<mapi::SPropValue> GetProp(mapi::ULONG tag) const;
  std::string GetStrProp(mapi::ULONG tag) const;
  std::string GetStrPropSoft(mapi::ULONG tag) const;
  long GetLongProp(mapi::ULONG tag) const;
  void SetLongProp(mapi::ULONG tag, long value);
  void SetStrProp(mapi::ULONG tag, const std::string& value);
  void SaveProps(mapi::ULONG flags = mapi::KEEP_OPEN_READWRITE);
  mapi::ULONG GetIDFromName(const mapi::GUID& set, const std::string& name, mapi::ULONG type,
                            mapi::ULONG flags = mapi::MAPI_CREATE);
  long GetNamedLong(const std::string& name);
  std::string GetSubjectOrName() const;
  std::string ReadBody();
  std::string ReadRtfBody();
  EntryId GetEntryId() const;

  // Message operations.
  CGenMapiPropPtr CreateAttachment(const std::string& path, mapi::ULONG method, const MapiErrorLog& log = {});
  mapi::HRESULT AddFileAttachment(std::FILE* file, const std::string& path, CGenMapiPropPtr* attachment,
                                  const MapiErrorLog& log = {});

  void SetCaching(bool on) { caching_ = on; }
  // Caller-owned extras the original wrapper carries.
  std::string text_[3];

 private:
  bool caching_ = false;
};

class IMAPITablePtr;

class CGenMapiContPtr : public CGenMapiPropPtr {
 public:
  using CGenMapiPropPtr::CGenMapiPropPtr;
  IMAPITablePtr ContentsTable() const;
  IMAPITablePtr HierarchyTable() const;
  CGenMapiPropPtr OpenEntry(const EntryId& id) const;
  CGenMapiPropPtr OpenEntryv(const mapi::SPropValue* value) const;

 protected:
  mapi::IMAPIContainer* Container() const { return static_cast<mapi::IMAPIContainer*>(p_); }
};

class IMAPIFolderPtr : public CGenMapiContPtr {
 public:
  IMAPIFolderPtr() = default;
  explicit IMAPIFolderPtr(mapi::IMAPIFolder* p) : CGenMapiContPtr(p) {}
  CGenMapiPropPtr CreateMessage();
  void DeleteMessage(const EntryId& id);
  IMAPIFolderPtr CreateFolder(const std::string& name, mapi::ULONG flags = 0);
  mapi::IMAPIFolder* Folder() const { return static_cast<mapi::IMAPIFolder*>(p_); }
};

class IMsgStorePtr : public CGenMapiPropPtr {
 public:
  IMsgStorePtr() = default;
  explicit IMsgStorePtr(mapi::IMsgStore* p) : CGenMapiPropPtr(p) {}
  CGenMapiPropPtr OpenStoreEntry(const EntryId& id) const;
  IMAPIFolderPtr GetIPMRoot() const;
  mapi::IMsgStore* Store() const { return static_cast<mapi::IMsgStore*>(p_); }
};

class IMAPITablePtr : public MapiPtr<mapi::IMAPITable> {
 public:
  using MapiPtr::MapiPtr;
  // All rows with the given columns.
  MapiRowSet QueryAll(const std::vector<mapi::ULONG>& columns) const;
};

class MapiSession : public MapiPtr<mapi::IMAPISession> {
 public:
  using MapiPtr::MapiPtr;
  // Null when there is no default store or it cannot be opened.
  IMsgStorePtr OpenDefaultStore() const;
  CGenMapiPropPtr OpenEntry(const EntryId& id) const;
  IMAPIFolderPtr OpenOutbox() const;
  IMAPIFolderPtr OpenFolderById(const EntryId& id) const;
  IMAPITablePtr StoresTable() const;
};

// Turns an opened object into a folder wrapper when it is one.
IMAPIFolderPtr AsFolder(const CGenMapiPropPtr& object);
