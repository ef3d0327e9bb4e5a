// The IMAPIProp part shared by stores, folders, messages and attachments:
// reading, writing and deleting properties held in a PropMap, computed
// read-only properties, streams on properties and the store's named
// properties. Subclasses say where the properties live and what a change does.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/mapi/MapiGuids.h"
#include "platform/mapi/MapiMemory.h"
#include "platform/mapi/MemoryStream.h"
#include "platform/mapi/PropCodec.h"
#include "platform/mapi/RefCounted.h"
#include "platform/mapi/StoreState.h"

namespace mapi {

// Implemented in PropObject.cpp for every IMAPIProp-derived interface used.
class PropObjectCore {
 public:
  explicit PropObjectCore(std::shared_ptr<StoreState> state) : state_(std::move(state)) {}
  virtual ~PropObjectCore() = default;

 protected:
  virtual PropMap& Props() = 0;
  // A property the object computes (entry id, object type ...); read-only.
  virtual bool ComputedProp(ULONG, StoredProp&) { return false; }
  // Called after SetProps/DeleteProps/stream commits changed Props().
  virtual HRESULT PropsChanged(const PropMap&, const std::vector<ULONG>&) { return S_OK; }
  // OpenProperty of a PT_OBJECT property or an interface other than IStream.
  virtual HRESULT OpenObjectProperty(ULONG, const IID*, ULONG, IUnknown**) { return MAPI_E_NO_SUPPORT; }
  virtual std::vector<ULONG> ComputedIds() { return {}; }

  HRESULT DoGetLastError(HRESULT hr, MAPIERROR** error);
  HRESULT DoGetProps(const SPropTagArray* tags, ULONG* count, SPropValue** values);
  HRESULT DoGetPropList(SPropTagArray** tags);
  HRESULT DoOpenProperty(ULONG tag, const IID* iid, ULONG flags, IUnknown** out);
  HRESULT DoSetProps(ULONG count, const SPropValue* values, SPropProblemArray** problems);
  HRESULT DoDeleteProps(const SPropTagArray* tags, SPropProblemArray** problems);
  HRESULT DoGetNamesFromIDs(SPropTagArray** tags, const GUID* set, ULONG* count, MAPINAMEID*** names);
  HRESULT DoGetIDsFromNames(ULONG count, MAPINAMEID** names, ULONG flags, SPropTagArray** tags);

  std::shared_ptr<StoreState> state_;
  std::string problem_;
  bool readOnly_ = false;
};

template <class Interface>
class PropObject : public RefCounted<Interface>, protected PropObjectCore {
 public:
  using PropObjectCore::PropObjectCore;

  HRESULT GetLastError(HRESULT hr, ULONG, MAPIERROR** error) override { return DoGetLastError(hr, error); }
  HRESULT SaveChanges(ULONG) override { return S_OK; }
  HRESULT GetProps(const SPropTagArray* tags, ULONG, ULONG* count, SPropValue** values) override {
    return DoGetProps(tags, count, values);
  }
  HRESULT GetPropList(ULONG, SPropTagArray** tags) override { return DoGetPropList(tags); }
  HRESULT OpenProperty(ULONG tag, const IID* iid, ULONG, ULONG flags, IUnknown** out) override {
    return DoOpenProperty(tag, iid, flags, out);
  }
  HRESULT SetProps(ULONG count, const SPropValue* values, SPropProblemArray** problems) override {
    return DoSetProps(count, values, problems);
  }
  HRESULT DeleteProps(const SPropTagArray* tags, SPropProblemArray** problems) override {
    return DoDeleteProps(tags, problems);
  }
  HRESULT GetNamesFromIDs(SPropTagArray** tags, const GUID* set, ULONG, ULONG* count, MAPINAMEID*** names) override {
    return DoGetNamesFromIDs(tags, set, count, names);
  }
  HRESULT GetIDsFromNames(ULONG count, MAPINAMEID** names, ULONG flags, SPropTagArray** tags) override {
    return DoGetIDsFromNames(count, names, flags, tags);
  }

 protected:
  // Answers QueryInterface for the interfaces listed.
  HRESULT Answer(const IID& iid, void** out, std::initializer_list<const IID*> supported) {
    if (!out) return E_POINTER;
    for (const IID* each : supported)
      if (iid == *each) {
        this->AddRef();
        *out = static_cast<Interface*>(this);
        return S_OK;
      }
    *out = nullptr;
    return E_NOINTERFACE;
  }
};

}  // namespace mapi
