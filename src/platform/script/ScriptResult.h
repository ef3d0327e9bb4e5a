// Result codes of the script engine, in the COM HRESULT form the print script
// host records ("COM Error: 0x%08lx"): negative means failure.
#pragma once

#include <cstdint>

namespace script {

using HResult = int32_t;

constexpr HResult kOk = 0;
constexpr HResult kFail = static_cast<HResult>(0x80004005);          // E_FAIL
constexpr HResult kUnexpected = static_cast<HResult>(0x8000FFFF);    // E_UNEXPECTED: call in the wrong state
constexpr HResult kInvalidArgument = static_cast<HResult>(0x80070057);
constexpr HResult kOutOfMemory = static_cast<HResult>(0x8007000E);
// The error was already handed to the site's OnScriptError.
constexpr HResult kErrorReported = static_cast<HResult>(0x80020101);
// The script text does not compile (VBScript's "Syntax error" code).
constexpr HResult kSyntaxError = static_cast<HResult>(0x800A03EA);

inline bool Failed(HResult hr) { return hr < 0; }

}  // namespace script
