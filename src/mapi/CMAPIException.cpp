// See CMAPIException.h.
#include "mapi/CMAPIException.h"

#include <cstdio>

#include "mapi/ErrorName.h"
#include "platform/mapi/MapiGuids.h"
#include "platform/mapi/MapiMemory.h"
#include "trace/TraceLine.h"

using namespace mapi;

namespace {

// Asks the object for its extended error, first as a table, then as a
// property object.
std::string ExtendedText(IUnknown* object, HRESULT hr) {
  // Tries the table interface first, then the property interface. Each interface is released right
  // after GetLastError. The result is empty when neither interface is available or no error comes
  // back.
  MAPIERROR* error = nullptr;
  void* iface = nullptr;
  if (SUCCEEDED(object->QueryInterface(IID_IMAPITable, &iface)) && iface) {
    auto* table = static_cast<IMAPITable*>(iface);
    table->GetLastError(hr, 0, &error);
    table->Release();
  } else if (SUCCEEDED(object->QueryInterface(IID_IMAPIProp, &iface)) && iface) {
    auto* prop = static_cast<IMAPIProp*>(iface);
    prop->GetLastError(hr, 0, &error);
    prop->Release();
  }
  if (!error) return {};
  char buf[1024];
  // Texts longer than 1023 characters are cut off by snprintf.
  std::snprintf(buf, sizeof buf, "%s\nErr=%s\nComponent=%s\nContext=%d,LowLevel=%d", ErrorName(hr).c_str(),
                error->lpszError ? error->lpszError : "", error->lpszComponent ? error->lpszComponent : "",
                static_cast<int>(error->ulContext), static_cast<int>(error->ulLowLevelError));
  // Freed only after its strings have been copied into `buf`.
  MAPIFreeBuffer(error);
  return buf;
}

}  // namespace

// Only MAPI_E_EXTENDED_ERROR with an object asks that object for more. The catch keeps Describe
// from throwing and falls back to the bare name.
std::string CMAPIException::Describe() const {
  std::string name = ErrorName(hr_);
  if (hr_ != MAPI_E_EXTENDED_ERROR || !object_) return name;
  try {
    std::string extended = ExtendedText(object_, hr_);
    return extended.empty() ? name : extended;
  } catch (...) {
    return name;
  }
}

// A negative HRESULT is a failure. The file and line are accepted but not used, and the context is
// left empty.
HRESULT CheckResult(HRESULT hr, const char*, int, IUnknown* object) {
  if (hr < 0) throw CMAPIException(object, hr, "");
  return hr;
}

HRESULT CheckHr(HRESULT hr) {
  if (hr < 0) throw CMAPIException(nullptr, hr, "");
  return hr;
}

HRESULT CheckContext(HRESULT hr, IUnknown* object, const char* context) {
  if (hr < 0) throw CMAPIException(object, hr, context);
  return hr;
}

// Every non-negative code, warnings included, comes back as 0. Failures are logged and returned
// unchanged.
HRESULT ReportResult(HRESULT hr, const MapiErrorLog& log) {
  if (hr >= 0) return 0;
  std::string text = "MAPI error " + ErrorName(hr);
  if (log) log(text);
  else TraceLine("%s", text.c_str());
  return hr;
}
