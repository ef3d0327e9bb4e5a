// Message services in a profile: adding a service the service list
// describes (a section for the service and one per provider), calling the
// service's entry point to create or configure it, and finding the
// transport providers a spooler logs on to.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/mapi/MapiSpi.h"

namespace mapi {

class ProviderLibrary;

struct TransportSection {
  std::string uid;         // the provider's own section (hex UID)
  std::string serviceUid;  // its service's section
  std::string serviceName;
  std::string dllName;
  std::string display;
};

// Adds the service `serviceName` from MAPISVC.INF to `profile` and calls its
// entry point with MSG_SERVICE_CREATE (no user interface). A service marked
// SERVICE_SINGLE_COPY that is already there gives MAPI_E_COLLISION.
HRESULT CreateMsgService(const std::string& profile, const std::string& serviceName, std::string& serviceUid,
                         std::string& problem);
// Calls the entry point of the service in section `serviceUid` with
// MSG_SERVICE_CONFIGURE, the given flags, user interface and values.
HRESULT ConfigureMsgService(const std::string& profile, const std::string& serviceUid, ULONG_PTR uiParam,
                            ULONG flags, ULONG cValues, SPropValue* values, std::string& problem);
// The transport providers of every message service of `profile`.
HRESULT ListTransportProviders(const std::string& profile, std::vector<TransportSection>& transports);
// Loads the library of a provider (or, with an empty provider, of the
// service) as the service list of `serviceName` names it.
std::shared_ptr<ProviderLibrary> LoadServiceLibrary(const std::string& serviceName, const std::string& dllName,
                                                    std::string& problem);

}  // namespace mapi
