// Names of result codes: the MAPI codes by their symbolic names and the
// Windows names of the codes this system's store can produce.
#pragma once

#include <string>

#include "platform/mapi/MapiTypes.h"

// "" for 0; the symbolic name when known; otherwise "Unknown Error %x" or,
// where the system has a text for the code, that text. Thread-safe: every
// call returns its own string.
std::string ErrorName(mapi::HRESULT hr);
