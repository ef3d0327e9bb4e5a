// The one exception of the store wrapper, and the three ways of checking a
// result code: the generic check and the bare check throw, the soft check
// reports and returns.
#pragma once

#include <functional>
#include <string>

#include "platform/mapi/MapiInterfaces.h"

class CMAPIException {
 public:
  CMAPIException(mapi::IUnknown* object, mapi::HRESULT hr, std::string context)
      : object_(object), hr_(hr), context_(std::move(context)) {}

  mapi::IUnknown* Object() const { return object_; }  // not reference-counted
  mapi::HRESULT Result() const { return hr_; }
  const std::string& Context() const { return context_; }

  // The result's name; for MAPI_E_EXTENDED_ERROR with an object, the name
  // followed by the object's extended error ("%s\nErr=%s\nComponent=%s\n
  // Context=%d,LowLevel=%d"). Never throws.
  std::string Describe() const;

 private:
  mapi::IUnknown* object_;
  mapi::HRESULT hr_;
  std::string context_;
};

// Where the soft check reports; by default a trace line.
using MapiErrorLog = std::function<void(const std::string&)>;

mapi::HRESULT CheckResult(mapi::HRESULT hr, const char* file, int line, mapi::IUnknown* object);
mapi::HRESULT CheckHr(mapi::HRESULT hr);
// Throws with a context text (the operation's name).
mapi::HRESULT CheckContext(mapi::HRESULT hr, mapi::IUnknown* object, const char* context);
mapi::HRESULT ReportResult(mapi::HRESULT hr, const MapiErrorLog& log = {});

#define CHECK_RESULT(hr, object) CheckResult((hr), __FILE__, __LINE__, (object))
