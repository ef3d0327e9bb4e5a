// Boundary strings and unique ids made from fresh random GUIDs.
#pragma once

#include <string>

// "----_=_NextPart_%04x_%04x_%04x%04x.%04x" of a new GUID.
std::string MakeBoundary();

// "%8d%4d%4d%2d%2d%2d%2d%2d%2d%2d%2d" of a new GUID: space-padded decimal
// fields, so the id may contain spaces (spool names rely on the width only).
std::string MakeUniqueId();
