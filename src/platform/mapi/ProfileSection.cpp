// Each GetProps reads the section afresh and each SetProps writes the whole
// section in one locked registry update.
#include "platform/mapi/ProfileSection.h"

#include <cstdio>

#include "platform/mapi/MapiGuids.h"
#include "platform/mapi/MapiMemory.h"
#include "platform/mapi/ProfileAdmin.h"
#include "platform/mapi/PropMap.h"
#include "platform/mapi/RefCounted.h"

namespace mapi {
namespace {

// Holds only the profile name, the section UID and the write permission. No properties are cached,
// so every call goes to the registry and sees changes made elsewhere at once.
class ProfSectImpl : public RefCounted<IProfSect> {
 public:
  ProfSectImpl(std::string profile, std::string uid, bool writable)
      : profile_(std::move(profile)), uid_(std::move(uid)), writable_(writable) {}

  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    // All three interfaces are served by this one object, and the added reference belongs to the
    // caller.
    if (iid == IID_IUnknown || iid == IID_IMAPIProp || iid == IID_IProfSect) {
      AddRef();
      *out = static_cast<IProfSect*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // No extended error text is kept, so the output is set to null and the call succeeds.
  HRESULT GetLastError(HRESULT, ULONG, MAPIERROR** error) override {
    if (error) *error = nullptr;
    return S_OK;
  }
  // There is nothing to commit, because SetProps has already written the section.
  HRESULT SaveChanges(ULONG) override { return S_OK; }

  // With a tag list, results follow the requested order and tags, matched to stored properties by
  // id only. With no list, every stored property is returned under its stored tag. When
  // BuildPropArray reports a missing property, the call returns the MAPI_W_ERRORS_RETURNED warning
  // instead of S_OK.
  HRESULT GetProps(const SPropTagArray* tags, ULONG, ULONG* count, SPropValue** values) override {
    if (!count || !values) return MAPI_E_INVALID_PARAMETER;
    PropMap props;
    if (HRESULT hr = ProfileAdmin::ReadSection(profile_, uid_, props); FAILED(hr)) return hr;
    std::vector<ULONG> wanted;
    std::vector<const StoredProp*> cells;
    if (tags) {
      for (ULONG i = 0; i < tags->cValues; ++i) {
        wanted.push_back(tags->aulPropTag[i]);
        auto found = props.find(PROP_ID(tags->aulPropTag[i]));
        cells.push_back(found == props.end() ? nullptr : &found->second);
      }
    } else {
      for (const auto& [id, prop] : props) {
        wanted.push_back(prop.tag);
        cells.push_back(&prop);
      }
    }
    bool missing = false;
    if (HRESULT hr = BuildPropArray(wanted, cells, values, &missing); FAILED(hr)) return hr;
    *count = static_cast<ULONG>(wanted.size());
    return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
  }

  HRESULT GetPropList(ULONG, SPropTagArray** tags) override {
    if (!tags) return MAPI_E_INVALID_PARAMETER;
    PropMap props;
    if (HRESULT hr = ProfileAdmin::ReadSection(profile_, uid_, props); FAILED(hr)) return hr;
    // The buffer is sized for exactly props.size() tags, so an empty section yields a list with
    // cValues 0.
    void* block = nullptr;
    if (HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>(CbNewSPropTagArray(static_cast<ULONG>(props.size()))), &block);
        FAILED(hr))
      return hr;
    auto* list = static_cast<SPropTagArray*>(block);
    list->cValues = 0;
    for (const auto& [id, prop] : props) list->aulPropTag[list->cValues++] = prop.tag;
    *tags = list;
    return S_OK;
  }

  HRESULT OpenProperty(ULONG, const IID*, ULONG, ULONG, IUnknown**) override { return MAPI_E_NO_SUPPORT; }

  // Read, merge, write back: the whole section is rewritten with the new values. A value that
  // PutProp rejects aborts the call before anything is written. A zero count with null values only
  // rewrites the section unchanged.
  HRESULT SetProps(ULONG count, const SPropValue* values, SPropProblemArray** problems) override {
    if (problems) *problems = nullptr;
    if (!writable_) return MAPI_E_NO_ACCESS;
    if (count && !values) return MAPI_E_INVALID_PARAMETER;
    PropMap props;
    if (HRESULT hr = ProfileAdmin::ReadSection(profile_, uid_, props); FAILED(hr)) return hr;
    for (ULONG i = 0; i < count; ++i)
      if (!PutProp(props, values[i])) return MAPI_E_INVALID_PARAMETER;
    return ProfileAdmin::WriteSection(profile_, uid_, props);
  }

  // Profile sections here only grow; providers never remove their settings.
  HRESULT DeleteProps(const SPropTagArray*, SPropProblemArray** problems) override {
    if (problems) *problems = nullptr;
    return MAPI_E_NO_SUPPORT;
  }

  HRESULT GetNamesFromIDs(SPropTagArray**, const GUID*, ULONG, ULONG*, MAPINAMEID***) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT GetIDsFromNames(ULONG, MAPINAMEID**, ULONG, SPropTagArray**) override { return MAPI_E_NO_SUPPORT; }

 private:
  // profile_ and uid_ together name the registry key that every call reads; writable_ is fixed
  // when the section is opened.
  std::string profile_;
  std::string uid_;
  bool writable_;
};

}  // namespace

// The uid must match a listed section name exactly. The object is writable only when flags has
// MAPI_MODIFY.
HRESULT OpenProfileSectionObject(const std::string& profile, const std::string& uid, ULONG flags,
                                 IProfSect** section) {
  if (!section) return MAPI_E_INVALID_PARAMETER;
  *section = nullptr;
  std::vector<std::string> uids;
  if (HRESULT hr = ProfileAdmin::ListSections(profile, uids); FAILED(hr)) return hr;
  bool exists = false;
  for (const std::string& each : uids) exists = exists || each == uid;
  if (!exists) return MAPI_E_NOT_FOUND;
  *section = new ProfSectImpl(profile, uid, (flags & MAPI_MODIFY) != 0);
  return S_OK;
}

// Uses the same form as section key names, two lowercase digits per byte, so 16 UID bytes give a
// 32-character name.
std::string SectionUidText(const MAPIUID& uid) {
  std::string out;
  char buf[3];
  for (unsigned char c : GuidBytes(uid)) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

bool SectionUidFromBytes(const std::string& bytes, std::string& uidText) {
  // Sections written by ProfileAdmin keep their UID as its hex text.
  if (bytes.size() == 32) {
    uidText = bytes;
    return true;
  }
  // Raw 16-byte UIDs are converted to that text; any other length is not a section UID.
  if (bytes.size() == 16) {
    uidText = SectionUidText(GuidFromBytes(reinterpret_cast<const uint8_t*>(bytes.data())));
    return true;
  }
  return false;
}

}  // namespace mapi
