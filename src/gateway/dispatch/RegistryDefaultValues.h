// The registry reads the print drivers make (command-table references, the
// file viewer's registration), over the registry stand-in.
#pragma once

#include "gateway/dispatch/PrintCommandTable.h"

namespace dispatch {

// Reads default values from the hives of the registry stand-in; roots other
// than the three known ones never open.
RegistryDefaultValueReader SystemRegistryReader();

}  // namespace dispatch
