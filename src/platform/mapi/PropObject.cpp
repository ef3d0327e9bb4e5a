// See PropObject.h. Problems of single properties go back in a problem
// array; only a failure of the whole call is its result.
#include "platform/mapi/PropObject.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "platform/mapi/PropTags.h"
#include "platform/mapi/PropertyStream.h"

namespace mapi {
namespace {

// Copies the text with its terminator into a block allocated more on parent, or into a new root
// block when parent is null.
HRESULT AllocText(const std::string& text, void* parent, char** out) {
  void* block = nullptr;
  HRESULT hr = parent ? MAPIAllocateMore(static_cast<ULONG>(text.size() + 1), parent, &block)
                      : MAPIAllocateBuffer(static_cast<ULONG>(text.size() + 1), &block);
  if (FAILED(hr)) return hr;
  std::memcpy(block, text.c_str(), text.size() + 1);
  *out = static_cast<char*>(block);
  return S_OK;
}

// A null out means the caller wants no problems; an empty list gives a null array rather than one
// with zero entries. The block is sized for the trailing aProblem entries.
HRESULT NewProblemArray(const std::vector<SPropProblem>& list, SPropProblemArray** out) {
  if (!out) return S_OK;
  *out = nullptr;
  if (list.empty()) return S_OK;
  void* block = nullptr;
  HRESULT hr = MAPIAllocateBuffer(
      static_cast<ULONG>(offsetof(SPropProblemArray, aProblem) + list.size() * sizeof(SPropProblem)), &block);
  if (FAILED(hr)) return hr;
  auto* problems = static_cast<SPropProblemArray*>(block);
  problems->cProblem = static_cast<ULONG>(list.size());
  std::copy(list.begin(), list.end(), problems->aProblem);
  *out = problems;
  return S_OK;
}

// Only these types can be opened as an IStream here; anything else goes to OpenObjectProperty.
bool IsStreamable(ULONG type) { return type == PT_BINARY || type == PT_STRING8 || type == PT_UNICODE; }

}  // namespace


// The text is this object's own problem_, or the store database's last problem when problem_ is
// empty; both strings are allocated more on the error block, so one MAPIFreeBuffer frees all of
// it.
HRESULT PropObjectCore::DoGetLastError(HRESULT hr, MAPIERROR** error) {
  if (!error) return MAPI_E_INVALID_PARAMETER;
  void* block = nullptr;
  HRESULT ahr = MAPIAllocateBuffer(sizeof(MAPIERROR), &block);
  if (FAILED(ahr)) return ahr;
  auto* e = static_cast<MAPIERROR*>(block);
  e->ulVersion = 0;
  e->ulLowLevelError = static_cast<ULONG>(hr);
  e->ulContext = 0;
  std::string text = problem_.empty() && state_ ? state_->db->LastProblem() : problem_;
  if (FAILED(AllocText(text, block, &e->lpszError)) || FAILED(AllocText("pellstore", block, &e->lpszComponent))) {
    MAPIFreeBuffer(block);
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  *error = e;
  return S_OK;
}

// With no tag list, every computed property and then every stored one is returned, each under its
// own tag.
HRESULT PropObjectCore::DoGetProps(const SPropTagArray* tags, ULONG* count, SPropValue** values) {
  if (!count || !values) return MAPI_E_INVALID_PARAMETER;
  std::vector<ULONG> wanted;
  if (tags) {
    wanted.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
  } else {
    for (ULONG pid : ComputedIds()) {
      StoredProp p;
      if (ComputedProp(pid, p)) wanted.push_back(p.tag);
    }
    for (const auto& [pid, prop] : Props()) wanted.push_back(prop.tag);
  }
  // cells points into computed, so computed must keep its size and stay alive until BuildPropArray
  // has decoded every cell.
  std::vector<StoredProp> computed(wanted.size());
  std::vector<const StoredProp*> cells(wanted.size());
  for (size_t i = 0; i < wanted.size(); ++i) {
    ULONG pid = PROP_ID(wanted[i]);
    // A computed property shadows any stored one with the same id.
    if (ComputedProp(pid, computed[i])) {
      cells[i] = &computed[i];
      continue;
    }
    auto found = Props().find(pid);
    cells[i] = found == Props().end() ? nullptr : &found->second;
  }
  bool missing = false;
  HRESULT hr = BuildPropArray(wanted, cells, values, &missing);
  if (FAILED(hr)) return hr;
  *count = static_cast<ULONG>(wanted.size());
  // Missing or undecodable entries come back as PT_ERROR values with MAPI_W_ERRORS_RETURNED, not
  // as a failure of the call.
  return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

// Same order as DoGetProps with no tag list: computed tags first, then stored ones in ascending id
// order of the map.
HRESULT PropObjectCore::DoGetPropList(SPropTagArray** out) {
  if (!out) return MAPI_E_INVALID_PARAMETER;
  std::vector<ULONG> tags;
  for (ULONG pid : ComputedIds()) {
    StoredProp p;
    if (ComputedProp(pid, p)) tags.push_back(p.tag);
  }
  for (const auto& [pid, prop] : Props()) tags.push_back(prop.tag);
  void* block = nullptr;
  HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>(CbNewSPropTagArray(static_cast<ULONG>(tags.size()))), &block);
  if (FAILED(hr)) return hr;
  auto* array = static_cast<SPropTagArray*>(block);
  array->cValues = static_cast<ULONG>(tags.size());
  std::copy(tags.begin(), tags.end(), array->aulPropTag);
  *out = array;
  return S_OK;
}

HRESULT PropObjectCore::DoOpenProperty(ULONG tag, const IID* iid, ULONG flags, IUnknown** out) {
  if (!out || !iid) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  // Only IStream on a binary or string type is handled here; other interfaces and types go to the
  // subclass.
  if (!(*iid == IID_IStream) || !IsStreamable(PROP_TYPE(tag))) return OpenObjectProperty(tag, iid, flags, out);
  ULONG pid = PROP_ID(tag);
  StoredProp current;
  StoredProp computed;
  if (ComputedProp(pid, computed)) {
    // Computed values can only be read through a stream, never changed.
    if (flags & (MAPI_MODIFY | MAPI_CREATE)) return MAPI_E_NO_ACCESS;
    current = std::move(computed);
  } else if (auto found = Props().find(pid); found != Props().end() && PROP_TYPE(found->second.tag) == PROP_TYPE(tag)) {
    if (!(flags & MAPI_CREATE)) current = found->second;
  } else if (!(flags & MAPI_CREATE)) {
    return MAPI_E_NOT_FOUND;
  }
  PropertyStream::CommitFn commit;
  if (flags & (MAPI_MODIFY | MAPI_CREATE)) {
    if (readOnly_) return MAPI_E_NO_ACCESS;
    // The commit replaces the stored value for the id and reports it as changed; a Unicode value
    // of odd byte length is refused, since it cannot be whole UTF-16 units.
    commit = [this, tag](StoredProp value) -> HRESULT {
      if (PROP_TYPE(tag) == PT_UNICODE && ValueSize(value) % 2) return MAPI_E_INVALID_PARAMETER;
      PropMap changed;
      changed[PROP_ID(tag)] = value;
      Props()[PROP_ID(tag)] = std::move(value);
      return PropsChanged(changed, {});
    };
    // The stream keeps the object alive through the commit callback.
    auto* self = dynamic_cast<IUnknown*>(this);
    if (self) {
      self->AddRef();
      auto inner = std::move(commit);
      // The reference is released when the last copy of the wrapped commit is destroyed, so the
      // object outlives its open streams; an object that is not an IUnknown gets no extra
      // reference.
      std::shared_ptr<IUnknown> keep(self, [](IUnknown* p) { p->Release(); });
      commit = [inner, keep](StoredProp value) { return inner(std::move(value)); };
    }
  }
  *out = new PropertyStream(tag, std::move(current), std::move(commit));
  return S_OK;
}

// Each bad value becomes a problem and is skipped; good ones are gathered in changed, written to
// Props() after the loop and reported once through PropsChanged.
HRESULT PropObjectCore::DoSetProps(ULONG count, const SPropValue* values, SPropProblemArray** problems) {
  if (count && !values) return MAPI_E_INVALID_PARAMETER;
  if (readOnly_) return MAPI_E_NO_ACCESS;
  std::vector<SPropProblem> list;
  PropMap changed;
  for (ULONG i = 0; i < count; ++i) {
    ULONG tag = values[i].ulPropTag;
    StoredProp computed;
    if (ComputedProp(PROP_ID(tag), computed)) {
      list.push_back({i, tag, MAPI_E_COMPUTED});
      continue;
    }
    if (PROP_TYPE(tag) == PT_ERROR || PROP_TYPE(tag) == PT_OBJECT || PROP_TYPE(tag) == PT_UNSPECIFIED) {
      list.push_back({i, tag, MAPI_E_INVALID_TYPE});
      continue;
    }
    // PutProp fails for types it cannot encode.
    if (!PutProp(changed, values[i])) list.push_back({i, tag, MAPI_E_INVALID_PARAMETER});
  }
  for (const auto& [pid, prop] : changed) Props()[pid] = prop;
  HRESULT hr = PropsChanged(changed, {});
  if (FAILED(hr)) return hr;
  return NewProblemArray(list, problems);
}

// Ids are removed one at a time; a computed id or one not present becomes a problem, and
// PropsChanged is called even when nothing was deleted.
HRESULT PropObjectCore::DoDeleteProps(const SPropTagArray* tags, SPropProblemArray** problems) {
  if (!tags) return MAPI_E_INVALID_PARAMETER;
  if (readOnly_) return MAPI_E_NO_ACCESS;
  std::vector<SPropProblem> list;
  std::vector<ULONG> deleted;
  for (ULONG i = 0; i < tags->cValues; ++i) {
    ULONG pid = PROP_ID(tags->aulPropTag[i]);
    StoredProp computed;
    if (ComputedProp(pid, computed)) {
      list.push_back({i, tags->aulPropTag[i], MAPI_E_COMPUTED});
    } else if (Props().erase(pid)) {
      deleted.push_back(pid);
    } else {
      list.push_back({i, tags->aulPropTag[i], MAPI_E_NOT_FOUND});
    }
  }
  HRESULT hr = PropsChanged({}, deleted);
  if (FAILED(hr)) return hr;
  return NewProblemArray(list, problems);
}

HRESULT PropObjectCore::DoGetIDsFromNames(ULONG count, MAPINAMEID** names, ULONG flags, SPropTagArray** out) {
  // A zero count gives MAPI_E_NO_SUPPORT, since listing all names is not offered; a null pointer
  // with a nonzero count is invalid.
  if (!out || !count || !names) return count ? MAPI_E_INVALID_PARAMETER : MAPI_E_NO_SUPPORT;
  void* block = nullptr;
  HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>(CbNewSPropTagArray(count)), &block);
  if (FAILED(hr)) return hr;
  auto* tags = static_cast<SPropTagArray*>(block);
  tags->cValues = count;
  bool missing = false;
  for (ULONG i = 0; i < count; ++i) {
    const MAPINAMEID* name = names[i];
    ULONG id = 0;
    HRESULT one = MAPI_E_INVALID_PARAMETER;
    // A name needs a GUID, and a string name also needs its text; otherwise the entry keeps
    // MAPI_E_INVALID_PARAMETER.
    if (name && name->lpguid && (name->ulKind == MNID_ID || (name->ulKind == MNID_STRING && name->Kind.lpwstrName))) {
      std::string text = name->ulKind == MNID_STRING ? Utf16ToUtf8(name->Kind.lpwstrName) : std::string();
      // With MAPI_CREATE the database may assign a new id to a name it does not know.
      one = state_->db->IdFromName(*name->lpguid, name->ulKind, text, name->Kind.lID, flags & MAPI_CREATE, id);
    }
    // Not found and invalid names only mark their own entry; any other failure frees the whole
    // array and ends the call.
    if (FAILED(one) && one != MAPI_E_NOT_FOUND && one != MAPI_E_INVALID_PARAMETER) {
      MAPIFreeBuffer(block);
      return one;
    }
    // Found ids come back with type PT_UNSPECIFIED; failed entries come back as PT_ERROR with id
    // 0.
    tags->aulPropTag[i] = SUCCEEDED(one) ? PROP_TAG(PT_UNSPECIFIED, id) : PROP_TAG(PT_ERROR, 0);
    missing |= FAILED(one);
  }
  *out = tags;
  return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

HRESULT PropObjectCore::DoGetNamesFromIDs(SPropTagArray** tags, const GUID* set, ULONG* count, MAPINAMEID*** out) {
  if (!tags || !*tags || !count || !out) return MAPI_E_NO_SUPPORT;  // listing every name is not offered
  ULONG n = (*tags)->cValues;
  void* block = nullptr;
  HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>(sizeof(MAPINAMEID*) * (n ? n : 1)), &block);
  if (FAILED(hr)) return hr;
  auto** names = static_cast<MAPINAMEID**>(block);
  bool missing = false;
  for (ULONG i = 0; i < n; ++i) {
    names[i] = nullptr;
    GUID guid{};
    ULONG kind = 0;
    std::string text;
    LONG number = 0;
    ULONG pid = PROP_ID((*tags)->aulPropTag[i]);
    // Ids below 0x8000 are not named properties; they, unknown ids and names outside the requested
    // set leave a null entry and set the warning.
    if (pid < 0x8000 || FAILED(state_->db->NameFromId(pid, guid, kind, text, number)) || (set && !(guid == *set))) {
      missing = true;
      continue;
    }
    void* mem = nullptr;
    void* guidMem = nullptr;
    // Every piece is allocated more on the root block, so a failure frees all earlier entries with
    // one MAPIFreeBuffer.
    if (FAILED(MAPIAllocateMore(sizeof(MAPINAMEID), block, &mem)) || FAILED(MAPIAllocateMore(sizeof(GUID), block, &guidMem))) {
      MAPIFreeBuffer(block);
      return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    auto* name = static_cast<MAPINAMEID*>(mem);
    *static_cast<GUID*>(guidMem) = guid;
    name->lpguid = static_cast<GUID*>(guidMem);
    name->ulKind = kind;
    if (kind == MNID_STRING) {
      std::u16string wide = Utf8ToUtf16(text);
      void* textMem = nullptr;
      // The UTF-16 text is copied with its terminator, two bytes per unit.
      if (FAILED(MAPIAllocateMore(static_cast<ULONG>((wide.size() + 1) * 2), block, &textMem))) {
        MAPIFreeBuffer(block);
        return MAPI_E_NOT_ENOUGH_MEMORY;
      }
      std::memcpy(textMem, wide.c_str(), (wide.size() + 1) * 2);
      name->Kind.lpwstrName = static_cast<WCHAR*>(textMem);
    } else {
      name->Kind.lID = number;
    }
    names[i] = name;
  }
  *count = n;
  *out = names;
  return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

}  // namespace mapi
