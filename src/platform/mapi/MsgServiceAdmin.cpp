// Service and provider sections carry their UIDs as 16 raw bytes and are
// named by the hex text of those bytes, so a provider that reads
// PR_SERVICE_UID can open the service's section with it.
#include "platform/mapi/MsgServiceAdmin.h"

#include <strings.h>

#include "platform/mapi/MapiGuids.h"
#include "platform/mapi/MapiTableImpl.h"
#include "platform/mapi/ProfileAdmin.h"
#include "platform/mapi/ProfileSection.h"
#include "platform/mapi/PropTags.h"
#include "platform/mapi/ProviderLibrary.h"
#include "platform/mapi/ProviderSupport.h"
#include "platform/mapi/ServiceListFile.h"
#include "platform/mapi/SpiPropTags.h"

namespace mapi {
namespace {

// This resource-flag bit makes CreateMsgService refuse a second copy of a service.
constexpr ULONG SERVICE_SINGLE_COPY = 0x00000002;

// "A | B" of the names the service list uses for flags and types.
LONG SymbolicValue(const std::string& text) {
  // Only these names are recognised. A word in the service list that is not in this table
  // contributes nothing.
  static const std::pair<const char*, LONG> kNames[] = {
      {"MAPI_TRANSPORT_PROVIDER", MAPI_TRANSPORT_PROVIDER}, {"MAPI_STORE_PROVIDER", MAPI_STORE_PROVIDER},
      {"MAPI_AB_PROVIDER", 34},                             {"STATUS_PRIMARY_IDENTITY", STATUS_PRIMARY_IDENTITY},
      {"STATUS_DEFAULT_STORE", STATUS_DEFAULT_STORE},       {"SERVICE_SINGLE_COPY", SERVICE_SINGLE_COPY},
  };
  LONG value = 0;
  size_t start = 0;
  // For example, " MAPI_STORE_PROVIDER | service_single_copy" is split at the bar, trimmed and
  // matched case-insensitively, giving MAPI_STORE_PROVIDER | SERVICE_SINGLE_COPY. Empty text gives
  // 0.
  while (start < text.size()) {
    size_t bar = text.find('|', start);
    std::string word = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    // A word made only of spaces ends up empty and matches no name.
    word.erase(0, word.find_first_not_of(' '));
    word.erase(word.find_last_not_of(' ') + 1);
    for (const auto& [name, number] : kNames)
      if (strcasecmp(word.c_str(), name) == 0) value |= number;
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return value;
}

// Maps are keyed by property id. A property stored under that id with another type therefore
// yields an empty string, just as a missing one does.
std::string TextOf(const PropMap& props, ULONG tag) {
  auto found = props.find(PROP_ID(tag));
  return found == props.end() || found->second.tag != tag ? std::string() : found->second.bytes;
}

// OpenProfileSection(null) of a service's entry point opens the service's
// own section; any UID opens that section of the same profile.
class ProviderAdminImpl : public RefCounted<IProviderAdmin> {
 public:
  ProviderAdminImpl(std::string profile, std::string serviceUid)
      : profile_(std::move(profile)), serviceUid_(std::move(serviceUid)) {}

  // Only IUnknown and IProviderAdmin are answered, each with an AddRef that the caller must
  // release.
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IProviderAdmin) {
      AddRef();
      *out = static_cast<IProviderAdmin*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT GetLastError(HRESULT, ULONG, MAPIERROR** error) override {
    // No extended error information is kept, so the output is cleared and S_OK is returned.
    if (error) *error = nullptr;
    return S_OK;
  }
  HRESULT GetProviderTable(ULONG, IMAPITable** table) override {
    if (!table) return MAPI_E_INVALID_PARAMETER;
    std::vector<TransportSection> transports;
    // Lists every transport of the profile and keeps those whose service section is this object's.
    // The result is one row per provider section, holding all of that section's properties.
    if (HRESULT hr = ListTransportProviders(profile_, transports); FAILED(hr)) return hr;
    std::vector<PropMap> rows;
    for (const TransportSection& t : transports) {
      if (t.serviceUid != serviceUid_) continue;
      PropMap row;
      ProfileAdmin::ReadSection(profile_, t.uid, row);
      rows.push_back(std::move(row));
    }
    *table = MapiTableImpl::FromRows(rows);
    return S_OK;
  }
  HRESULT CreateProvider(const char*, ULONG, const SPropValue*, ULONG_PTR, ULONG, MAPIUID*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT DeleteProvider(const MAPIUID*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT OpenProfileSection(const MAPIUID* uid, const IID*, ULONG flags, IProfSect** section) override {
    // A null UID opens this service's own section. Any other UID is turned into its hex section
    // name within the same profile.
    return OpenProfileSectionObject(profile_, uid ? SectionUidText(*uid) : serviceUid_, flags, section);
  }

 private:
  std::string profile_;
  std::string serviceUid_;
};

HRESULT CallServiceEntry(const std::string& profile, const std::string& serviceUid, ULONG_PTR uiParam,
                         ULONG flags, ULONG context, ULONG cValues, SPropValue* values, std::string& problem) {
  PropMap service;
  // The service section supplies the service name, the DLL name and the entry name used below.
  if (HRESULT hr = ProfileAdmin::ReadSection(profile, serviceUid, service); FAILED(hr)) {
    problem = "the profile " + profile + " has no message service " + serviceUid;
    return hr;
  }
  std::string serviceName = TextOf(service, PR_SERVICE_NAME);
  auto library = LoadServiceLibrary(serviceName, TextOf(service, PR_SERVICE_DLL_NAME), problem);
  if (!library) return MAPI_E_NOT_FOUND;
  std::string entryName = TextOf(service, PR_SERVICE_ENTRY_NAME);
  auto* entry = reinterpret_cast<MSGSERVICEENTRY*>(
      library->Symbol(entryName.empty() ? "ServiceEntry" : entryName.c_str(), problem));
  if (!entry) return MAPI_E_NOT_FOUND;
  // Both objects start with one reference held here and are released right after the call. An
  // entry point that keeps either of them must AddRef it.
  auto* support = new ProviderSupport(profile, serviceUid);
  auto* admin = new ProviderAdminImpl(profile, serviceUid);
  MAPIERROR* error = nullptr;
  // The first two arguments are passed as null. The UI parameter, flags, context and values are
  // forwarded unchanged, and the returned error pointer is not read.
  HRESULT hr = entry(nullptr, nullptr, support, uiParam, flags, context, cValues, values, admin, &error);
  admin->Release();
  support->Release();
  // `problem` is set only on failure; in both cases the entry point's HRESULT is returned as it
  // is.
  if (FAILED(hr)) problem = serviceName + " refused the change";
  return hr;
}

}  // namespace

std::shared_ptr<ProviderLibrary> LoadServiceLibrary(const std::string& serviceName, const std::string& dllName,
                                                    std::string& problem) {
  MessageServiceInfo info;
  std::string listPath;
  // A service missing from the service list is not fatal here. The list path then stays empty, and
  // the DLL name passed in is used.
  if (FindMessageService(serviceName, info, problem)) listPath = info.listPath;
  return ProviderLibrary::Load(dllName.empty() ? info.dllName : dllName, listPath, problem);
}

HRESULT CreateMsgService(const std::string& profile, const std::string& serviceName, std::string& serviceUid,
                         std::string& problem) {
  if (!ProfileAdmin::ProfileExists(profile)) {
    problem = "profile " + profile + " does not exist";
    return MAPI_E_NOT_FOUND;
  }
  MessageServiceInfo info;
  if (!FindMessageService(serviceName, info, problem)) return MAPI_E_NOT_FOUND;
  std::vector<std::pair<std::string, std::string>> existing;
  if (HRESULT hr = ProfileAdmin::ListServices(profile, existing); FAILED(hr)) return hr;
  // A service with the same name (compared case-insensitively) blocks creation only when the list
  // marks the service SERVICE_SINGLE_COPY. Otherwise each call adds another copy.
  for (const auto& [uid, name] : existing)
    if (strcasecmp(name.c_str(), serviceName.c_str()) == 0 && (SymbolicValue(info.resourceFlags) & SERVICE_SINGLE_COPY)) {
      problem = "the profile " + profile + " already has the service " + info.displayName;
      return MAPI_E_COLLISION;
    }
  // Each service gets a fresh UID. Its hex text names the section, and its 16 raw bytes are stored
  // as PR_SERVICE_UID.
  MAPIUID serviceGuid = NewGuid();
  serviceUid = SectionUidText(serviceGuid);
  PropMap service;
  service[PROP_ID(PR_SERVICE_NAME)] = TextProp(PR_SERVICE_NAME, serviceName);
  service[PROP_ID(PR_DISPLAY_NAME)] = TextProp(PR_DISPLAY_NAME, info.displayName);
  service[PROP_ID(PR_SERVICE_UID)] = BinaryProp(PR_SERVICE_UID, GuidBytes(serviceGuid));
  service[PROP_ID(PR_SERVICE_DLL_NAME)] = TextProp(PR_SERVICE_DLL_NAME, info.dllName);
  service[PROP_ID(PR_SERVICE_ENTRY_NAME)] = TextProp(PR_SERVICE_ENTRY_NAME, info.entryName);
  service[PROP_ID(PR_RESOURCE_FLAGS)] = LongProp(PR_RESOURCE_FLAGS, SymbolicValue(info.resourceFlags));
  if (HRESULT hr = ProfileAdmin::WriteSection(profile, serviceUid, service); FAILED(hr)) {
    problem = "cannot write the profile " + profile;
    return hr;
  }
  // A service whose entry point refuses it, or cannot be reached, leaves
  // no sections behind.
  std::vector<std::string> written{serviceUid};
  // `undo` deletes every section recorded in `written` and passes the given HRESULT through.
  auto undo = [&](HRESULT hr) {
    for (const std::string& uid : written) ProfileAdmin::DeleteSection(profile, uid);
    return hr;
  };
  for (const ServiceProvider& p : info.providers) {
    MAPIUID providerGuid = NewGuid();
    // The UID is recorded before its section is written, so a write that fails is cleaned up as
    // well.
    written.push_back(SectionUidText(providerGuid));
    PropMap provider;
    provider[PROP_ID(PR_PROVIDER_DLL_NAME)] = TextProp(PR_PROVIDER_DLL_NAME, p.dllName);
    provider[PROP_ID(PR_PROVIDER_DISPLAY)] = TextProp(PR_PROVIDER_DISPLAY, p.display);
    provider[PROP_ID(PR_DISPLAY_NAME)] = TextProp(PR_DISPLAY_NAME, p.display);
    provider[PROP_ID(PR_RESOURCE_TYPE)] = LongProp(PR_RESOURCE_TYPE, SymbolicValue(p.resourceType));
    provider[PROP_ID(PR_RESOURCE_FLAGS)] = LongProp(PR_RESOURCE_FLAGS, SymbolicValue(p.resourceFlags));
    // Every provider section carries the service's UID bytes, which ListTransportProviders turns
    // back into the service's section name.
    provider[PROP_ID(PR_SERVICE_UID)] = BinaryProp(PR_SERVICE_UID, GuidBytes(serviceGuid));
    provider[PROP_ID(PR_PROVIDER_UID)] = BinaryProp(PR_PROVIDER_UID, GuidBytes(providerGuid));
    if (HRESULT hr = ProfileAdmin::WriteSection(profile, SectionUidText(providerGuid), provider); FAILED(hr)) {
      problem = "cannot write the profile " + profile;
      return undo(hr);
    }
  }
  // The entry point runs only after all sections exist, so the ProviderAdmin it receives can open
  // them. If the call fails, every section written above is removed.
  HRESULT hr = CallServiceEntry(profile, serviceUid, 0, 0, MSG_SERVICE_CREATE, 0, nullptr, problem);
  return FAILED(hr) ? undo(hr) : hr;
}

HRESULT ConfigureMsgService(const std::string& profile, const std::string& serviceUid, ULONG_PTR uiParam,
                            ULONG flags, ULONG cValues, SPropValue* values, std::string& problem) {
  // Configuration reuses the same entry-point call with the MSG_SERVICE_CONFIGURE context and the
  // caller's UI parameter and values.
  return CallServiceEntry(profile, serviceUid, uiParam, flags, MSG_SERVICE_CONFIGURE, cValues, values, problem);
}

HRESULT ListTransportProviders(const std::string& profile, std::vector<TransportSection>& transports) {
  transports.clear();
  std::vector<std::string> uids;
  if (HRESULT hr = ProfileAdmin::ListSections(profile, uids); FAILED(hr)) return hr;
  // Sections that cannot be read, are not transports, or lack a PR_SERVICE_UID that
  // SectionUidFromBytes accepts are skipped without failing the listing.
  for (const std::string& uid : uids) {
    PropMap props;
    if (FAILED(ProfileAdmin::ReadSection(profile, uid, props))) continue;
    auto type = props.find(PROP_ID(PR_RESOURCE_TYPE));
    // The type is compared by its encoded bytes against a freshly encoded MAPI_TRANSPORT_PROVIDER
    // long.
    if (type == props.end() || type->second.bytes != LongProp(PR_RESOURCE_TYPE, MAPI_TRANSPORT_PROVIDER).bytes) continue;
    TransportSection t;
    t.uid = uid;
    auto serviceUid = props.find(PROP_ID(PR_SERVICE_UID));
    if (serviceUid == props.end() || !SectionUidFromBytes(serviceUid->second.bytes, t.serviceUid)) continue;
    PropMap service;
    // The result of reading the service section is not checked. When that section gives no
    // PR_SERVICE_NAME, the name stays empty.
    ProfileAdmin::ReadSection(profile, t.serviceUid, service);
    t.serviceName = TextOf(service, PR_SERVICE_NAME);
    t.dllName = TextOf(props, PR_PROVIDER_DLL_NAME);
    t.display = TextOf(props, PR_PROVIDER_DISPLAY);
    transports.push_back(std::move(t));
  }
  return S_OK;
}

}  // namespace mapi
