// Passed values are applied from the end of the list to its start, so for
// a tag given twice the first value wins. A configure call always leaves all
// six values stored: with the form only on OK, without it at once.
#include "transport/ServiceEntry.h"

#include <vector>

#include "platform/mapi/MapiGuids.h"
#include "trace/TraceLine.h"
#include "transport/ConfigForm.h"
#include "transport/TransportGlobals.h"
#include "transport/TransportProps.h"

namespace pelltrans {

using namespace mapi;

HRESULT ServiceEntryImpl(void*, IMAPISupport* support, ULONG_PTR uiParam, ULONG flags, ULONG context,
                         ULONG cValues, SPropValue* values, IProviderAdmin* admin) {
  TraceLine("ServiceEntry function called");
  if (context == MSG_SERVICE_UNINSTALL || context == MSG_SERVICE_PROVIDER_CREATE ||
      context == MSG_SERVICE_PROVIDER_DELETE) {
    TraceLine("ServiceEntry: Immediate return. Context: %d", static_cast<int>(context));
    return S_OK;
  }
  TraceLine("ServiceEntry: Context for call: %d", static_cast<int>(context));
  if (!support || !admin) return E_INVALIDARG;
  ALLOCATEBUFFER* allocateBuffer = nullptr;
  ALLOCATEMORE* allocateMore = nullptr;
  FREEBUFFER* freeBuffer = nullptr;
  if (HRESULT hr = support->GetMemAllocRoutines(&allocateBuffer, &allocateMore, &freeBuffer); FAILED(hr)) return hr;
  // Profile administration may call here before any XPProviderInit.
  TransportGlobals& globals = Globals();
  if (!globals.allocateBuffer) {
    globals.allocateBuffer = allocateBuffer;
    globals.allocateMore = allocateMore;
    globals.freeBuffer = freeBuffer;
  }
  IProfSect* section = nullptr;
  if (HRESULT hr = admin->OpenProfileSection(nullptr, nullptr, MAPI_MODIFY, &section); FAILED(hr)) return hr;
  ULONG count = 0;
  SPropValue* props = nullptr;
  HRESULT hr = section->GetProps(TransportPropTags(), 0, &count, &props);
  auto finish = [&](HRESULT result) {
    section->Release();
    freeBuffer(props);
    return result;
  };
  if (FAILED(hr)) return finish(hr);
  if (context == MSG_SERVICE_DELETE) return finish(S_OK);
  if (values)
    for (ULONG i = cValues; i-- > 0;)
      for (ULONG k = 0; k < count; ++k)
        if (TransportPropTags()->aulPropTag[k] == values[i].ulPropTag) {
          props[k] = values[i];
          // Texts stay where the caller keeps them until SetProps copies them.
        }
  TransportSettings current = SettingsFromProps(props, count);
  if (flags & (SERVICE_UI_ALWAYS | SERVICE_UI_ALLOWED)) {
    TransportSettings shown = WithDefaults(current);
    const auto* window = reinterpret_cast<const ConsoleWindow*>(uiParam);
    const bool readOnly = (flags & UI_READONLY) != 0;
    if (ShowConfigForm(window, shown, readOnly) != FormResult::kOk || readOnly) return finish(hr);
    if (HRESULT stored = StoreSettings(shown, props, props); FAILED(stored)) return finish(stored);
    for (ULONG k = 0; k < count; ++k) props[k].ulPropTag = TransportPropTags()->aulPropTag[k];
  } else if (context == MSG_SERVICE_CONFIGURE) {
    // Configuring without the form completes the settings as the form's OK
    // would: a value neither given nor stored takes the default the form
    // shows. Otherwise a service whose first form was cancelled keeps
    // lacking its port, and no later configure makes it usable.
    if (HRESULT stored = StoreSettings(WithDefaults(current), props, props); FAILED(stored)) return finish(stored);
  }
  // Values never set are not written as errors: only the present ones go back.
  std::vector<SPropValue> present;
  for (ULONG k = 0; k < count; ++k)
    if (PROP_TYPE(props[k].ulPropTag) != PT_ERROR) present.push_back(props[k]);
  return finish(section->SetProps(static_cast<ULONG>(present.size()), present.data(), nullptr));
}

}  // namespace pelltrans
