// Interface identifiers of the service provider interface (published values).
#include "platform/mapi/MapiSpi.h"

namespace mapi {

const IID IID_IXPProvider = {0x00020312, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IXPLogon = {0x00020315, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IMAPISupport = {0x0002030F, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IProfSect = {0x00020304, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IProviderAdmin = {0x00020325, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

}  // namespace mapi
