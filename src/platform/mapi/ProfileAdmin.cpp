// Profile sections are registry keys; a section is written with one locked
// update, so another process sees all of its properties or none.
#include "platform/mapi/ProfileAdmin.h"

#include <cstdio>
#include <cstring>

#include "platform/mapi/EntryIds.h"
#include "platform/mapi/MapiGuids.h"
#include "platform/mapi/MapiMemory.h"
#include "platform/mapi/MessageStore.h"
#include "platform/mapi/PropTags.h"
#include "platform/registry/RegistryKey.h"
#include "platform/sys/SysPaths.h"

namespace mapi {
namespace {

// Root key under the current-user hive. Each subkey is one profile, and each profile's subkeys are
// its sections.
constexpr const char* kProfilesKey = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows Messaging Subsystem\\Profiles";
// Value on the root key, not on any profile key, that holds the default profile's name.
constexpr const char* kDefaultProfileValue = "DefaultProfile";
// Written as PR_SERVICE_NAME in both sections that AddStoreService makes.
constexpr const char* kStoreServiceName = "PELLSTORE";

// Maps registry statuses to MAPI codes. Any status not listed here becomes MAPI_E_CALL_FAILED.
HRESULT FromStatus(reg::Status status) {
  switch (status) {
    case reg::Status::kOk: return S_OK;
    case reg::Status::kNotFound: return MAPI_E_NOT_FOUND;
    case reg::Status::kBadPath: return MAPI_E_INVALID_PARAMETER;
    case reg::Status::kCorrupt: return MAPI_E_CORRUPT_DATA;
    default: return MAPI_E_CALL_FAILED;
  }
}

// A profile name becomes one path component, so a backslash (which would nest keys) or a NUL is
// refused. Empty names and names longer than 64 bytes are refused too.
bool ValidName(const std::string& name) {
  return !name.empty() && name.size() <= 64 && name.find('\\') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// For the name Work, the result is the root path plus a backslash and Work. Section paths append
// another backslash and the section UID.
std::string ProfileKey(const std::string& name) { return std::string(kProfilesKey) + "\\" + name; }

// Each byte becomes two lowercase hex digits, so 16 GUID bytes give a 32-character name. buf holds
// the two digits plus the terminator snprintf writes.
std::string Hex(const std::string& bytes) {
  std::string out;
  char buf[3];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

// Value names put the type first and the id second, the reverse of the tag's own word order. Type
// 0x001f with id 0x3001 gives "001f3001".
std::string TagName(ULONG tag) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%04x%04x", PROP_TYPE(tag), PROP_ID(tag));  // as the original names them
  return buf;
}

// Inverse of TagName. The name must be exactly eight characters and %n must report all eight
// consumed, so "001f3001" yields type 0x001f and id 0x3001, while short names fail.
bool TagFromName(const std::string& name, ULONG& tag) {
  unsigned type = 0, id = 0;
  int used = 0;
  if (name.size() != 8 || std::sscanf(name.c_str(), "%4x%4x%n", &type, &id, &used) != 2 || used != 8) return false;
  tag = PROP_TAG(type, id);
  return true;
}

// Section and service UIDs are fresh GUIDs, in the same 32-digit hex form that names section keys.
std::string NewSectionUid() { return Hex(GuidBytes(NewGuid())); }

// The map is keyed by property id, so the stored tag is compared in full to reject a value with
// the same id but another type. The payload must be exactly four bytes. On false, value keeps what
// the caller set, which is how callers default missing flags to 0.
bool LongOf(const PropMap& props, ULONG tag, LONG& value) {
  auto found = props.find(PROP_ID(tag));
  if (found == props.end() || found->second.tag != tag || found->second.bytes.size() != 4) return false;
  std::memcpy(&value, found->second.bytes.data(), 4);
  return true;
}

// Returns the stored bytes as they are. Returns an empty string when the property is absent or
// stored under a different type.
std::string TextOf(const PropMap& props, ULONG tag) {
  auto found = props.find(PROP_ID(tag));
  return found == props.end() || found->second.tag != tag ? std::string() : found->second.bytes;
}

}  // namespace

// ValidName goes first, so a bad name is reported as absent without any registry access.
bool ProfileAdmin::ProfileExists(const std::string& name) {
  reg::RegistryKey key;
  return ValidName(name) && reg::RegistryKey::Open(reg::Hive::kCurrentUser, ProfileKey(name), key) == reg::Status::kOk;
}

// Existence is tested before Create, so an existing profile gives MAPI_E_COLLISION rather than
// being reopened.
HRESULT ProfileAdmin::CreateProfile(const std::string& name) {
  if (!ValidName(name)) return MAPI_E_INVALID_PARAMETER;
  if (ProfileExists(name)) return MAPI_E_COLLISION;
  reg::RegistryKey key;
  return FromStatus(reg::RegistryKey::Create(reg::Hive::kCurrentUser, ProfileKey(name), key));
}

HRESULT ProfileAdmin::DeleteProfile(const std::string& name) {
  if (!ProfileExists(name)) return MAPI_E_NOT_FOUND;
  // DeleteTree removes the profile key together with every section subkey under it.
  HRESULT hr = FromStatus(reg::RegistryKey::DeleteTree(reg::Hive::kCurrentUser, ProfileKey(name)));
  std::string current;
  if (SUCCEEDED(hr) && SUCCEEDED(GetDefaultProfile(current)) && current == name) {
    reg::RegistryKey profiles;
    if (reg::RegistryKey::Open(reg::Hive::kCurrentUser, kProfilesKey, profiles) == reg::Status::kOk)
      profiles.DeleteValue(kDefaultProfileValue);
  }
  return hr;
}

// names is cleared first. A missing root key means no profile was ever made, which gives an empty
// list rather than an error.
HRESULT ProfileAdmin::ListProfiles(std::vector<std::string>& names) {
  names.clear();
  reg::RegistryKey profiles;
  reg::Status st = reg::RegistryKey::Open(reg::Hive::kCurrentUser, kProfilesKey, profiles);
  if (st == reg::Status::kNotFound) return S_OK;
  if (st != reg::Status::kOk) return FromStatus(st);
  return FromStatus(profiles.EnumSubkeys(names));
}

// A stored name whose profile key is gone is reported as MAPI_E_NOT_FOUND, although name still
// holds that stale text.
HRESULT ProfileAdmin::GetDefaultProfile(std::string& name) {
  reg::RegistryKey profiles;
  reg::Status st = reg::RegistryKey::Open(reg::Hive::kCurrentUser, kProfilesKey, profiles);
  if (st != reg::Status::kOk) return FromStatus(st);
  st = profiles.QueryString(kDefaultProfileValue, name);
  if (st == reg::Status::kOk && !ProfileExists(name)) return MAPI_E_NOT_FOUND;
  return FromStatus(st);
}

// Only an existing profile may become the default, so the stored name points at a real key when
// written.
HRESULT ProfileAdmin::SetDefaultProfile(const std::string& name) {
  if (!ProfileExists(name)) return MAPI_E_NOT_FOUND;
  reg::RegistryKey profiles;
  reg::Status st = reg::RegistryKey::Create(reg::Hive::kCurrentUser, kProfilesKey, profiles);
  if (st != reg::Status::kOk) return FromStatus(st);
  return FromStatus(profiles.SetString(kDefaultProfileValue, name));
}

// Only binary values whose names parse as eight-digit tags become properties; others on the key
// are skipped. Entries are keyed by property id, so if two values share an id with different
// types, the one enumerated last wins.
HRESULT ProfileAdmin::ReadSection(const std::string& profile, const std::string& uid, PropMap& props) {
  props.clear();
  reg::RegistryKey key;
  reg::Status st = reg::RegistryKey::Open(reg::Hive::kCurrentUser, ProfileKey(profile) + "\\" + uid, key);
  if (st != reg::Status::kOk) return FromStatus(st);
  std::vector<reg::Value> values;
  if (HRESULT hr = FromStatus(key.EnumValues(values)); FAILED(hr)) return hr;
  for (const reg::Value& v : values) {
    ULONG tag = 0;
    if (v.type == reg::kRegBinary && TagFromName(v.name, tag)) props[PROP_ID(tag)] = StoredProp{tag, v.data};
  }
  return S_OK;
}

// The profile must already exist, but the section key is created on demand. Every property goes
// into a single SetValues call, each named by its full tag.
HRESULT ProfileAdmin::WriteSection(const std::string& profile, const std::string& uid, const PropMap& props) {
  if (!ProfileExists(profile)) return MAPI_E_NOT_FOUND;
  reg::RegistryKey key;
  reg::Status st = reg::RegistryKey::Create(reg::Hive::kCurrentUser, ProfileKey(profile) + "\\" + uid, key);
  if (st != reg::Status::kOk) return FromStatus(st);
  std::vector<reg::Value> values;
  for (const auto& [pid, prop] : props) values.push_back({TagName(prop.tag), reg::kRegBinary, prop.bytes});
  return FromStatus(key.SetValues(values));
}

// Section UIDs are the subkey names of the profile key.
HRESULT ProfileAdmin::ListSections(const std::string& profile, std::vector<std::string>& uids) {
  reg::RegistryKey key;
  reg::Status st = reg::RegistryKey::Open(reg::Hive::kCurrentUser, ProfileKey(profile), key);
  if (st != reg::Status::kOk) return FromStatus(st);
  return FromStatus(key.EnumSubkeys(uids));
}

HRESULT ProfileAdmin::DeleteSection(const std::string& profile, const std::string& uid) {
  // An empty uid names no section, so it is refused as not found before any path is built.
  if (!ProfileExists(profile) || uid.empty()) return MAPI_E_NOT_FOUND;
  return FromStatus(reg::RegistryKey::DeleteTree(reg::Hive::kCurrentUser, ProfileKey(profile) + "\\" + uid));
}

HRESULT ProfileAdmin::AddStoreService(const std::string& profile, const std::string& displayName,
                                      const std::string& path, bool makeDefault, std::string& sectionUid,
                                      std::string& problem) {
  if (!ProfileExists(profile)) {
    problem = "profile " + profile + " does not exist";
    return MAPI_E_NOT_FOUND;
  }
  // The stores already in the profile decide the default. With none, the new store becomes the
  // default even when makeDefault is false.
  std::vector<StoreEntry> existing;
  if (HRESULT hr = ListStores(profile, existing); FAILED(hr)) return hr;
  // The directory is everything before the last slash: for /a/b/x.store it is /a/b.
  std::string directory = path.substr(0, path.rfind('/'));
  if (!directory.empty() && !sys::EnsureDirectory(directory)) {
    problem = "cannot create directory " + directory;
    return MAPI_E_NO_ACCESS;
  }
  IMsgStore* probe = nullptr;
  // A missing database is created and then reopened. Any other open failure, or a failed create,
  // returns with problem as filled by those calls.
  HRESULT hr = OpenMessageStore(path, 0, &probe, problem);
  if (hr == MAPI_E_NOT_FOUND) {
    hr = CreateMessageStore(path, displayName, problem);
    if (SUCCEEDED(hr)) hr = OpenMessageStore(path, 0, &probe, problem);
  }
  if (FAILED(hr)) return hr;
  // The store's GUID goes into the section so entry ids find their store.
  std::string storeKey;
  {
    SPropTagArray tags{1, {PR_RECORD_KEY}};
    ULONG count = 0;
    SPropValue* value = nullptr;
    // storeKey stays empty when the store gives no binary PR_RECORD_KEY. The probe is released
    // either way, before any section is written.
    if (SUCCEEDED(probe->GetProps(&tags, 0, &count, &value)) && PROP_TYPE(value->ulPropTag) == PT_BINARY)
      storeKey.assign(reinterpret_cast<const char*>(value->Value.bin.lpb), value->Value.bin.cb);
    MAPIFreeBuffer(value);
    probe->Release();
  }
  // Clears the default-store bit on every existing store section while keeping its other flags.
  // Once the new section is written, only it carries the bit among these stores.
  if (makeDefault || existing.empty()) {
    for (const StoreEntry& e : existing) {
      PropMap props;
      ReadSection(profile, e.section, props);
      LONG flags = 0;
      LongOf(props, PR_RESOURCE_FLAGS, flags);
      props[PROP_ID(PR_RESOURCE_FLAGS)] = LongProp(PR_RESOURCE_FLAGS, flags & ~static_cast<LONG>(STATUS_DEFAULT_STORE));
      if (HRESULT whr = WriteSection(profile, e.section, props); FAILED(whr)) return whr;
    }
  }
  // Two sections are made: a service section and the store provider section. Both hold the service
  // UID, and the store section also holds its own UID as PR_PROVIDER_UID, which is returned in
  // sectionUid.
  std::string serviceUid = NewSectionUid();
  sectionUid = NewSectionUid();
  PropMap service;
  service[PROP_ID(PR_SERVICE_NAME)] = TextProp(PR_SERVICE_NAME, kStoreServiceName);
  service[PROP_ID(PR_DISPLAY_NAME)] = TextProp(PR_DISPLAY_NAME, displayName);
  service[PROP_ID(PR_RESOURCE_TYPE)] = LongProp(PR_RESOURCE_TYPE, MAPI_SUBSYSTEM);
  PropMap store;
  store[PROP_ID(PR_DISPLAY_NAME)] = TextProp(PR_DISPLAY_NAME, displayName);
  store[PROP_ID(PR_STORE_PATH)] = TextProp(PR_STORE_PATH, path);
  store[PROP_ID(PR_RESOURCE_TYPE)] = LongProp(PR_RESOURCE_TYPE, MAPI_STORE_PROVIDER);
  store[PROP_ID(PR_SERVICE_NAME)] = TextProp(PR_SERVICE_NAME, kStoreServiceName);
  store[PROP_ID(PR_RESOURCE_FLAGS)] =
      LongProp(PR_RESOURCE_FLAGS, (makeDefault || existing.empty()) ? static_cast<LONG>(STATUS_DEFAULT_STORE) : 0);
  store[PROP_ID(PR_STORE_RECORD_KEY)] = BinaryProp(PR_STORE_RECORD_KEY, storeKey);
  store[PROP_ID(PR_MDB_PROVIDER)] = BinaryProp(PR_MDB_PROVIDER, GuidBytes(MUID_PELL_STORE));
  // Sections refer to each other by UID bytes, given here as hex text.
  service[PROP_ID(PR_SERVICE_UID)] = BinaryProp(PR_SERVICE_UID, serviceUid);
  store[PROP_ID(PR_SERVICE_UID)] = BinaryProp(PR_SERVICE_UID, serviceUid);
  store[PROP_ID(PR_PROVIDER_UID)] = BinaryProp(PR_PROVIDER_UID, sectionUid);
  // The service section is written first, so a store section is never left without the service
  // section that its PR_SERVICE_UID names.
  if (HRESULT whr = WriteSection(profile, serviceUid, service); FAILED(whr)) return whr;
  return WriteSection(profile, sectionUid, store);
}

// Keeps sections whose PR_RESOURCE_TYPE is a four-byte MAPI_STORE_PROVIDER. Unreadable sections
// are skipped rather than reported, and a missing flags value means not default.
HRESULT ProfileAdmin::ListStores(const std::string& profile, std::vector<StoreEntry>& stores) {
  stores.clear();
  std::vector<std::string> uids;
  if (HRESULT hr = ListSections(profile, uids); FAILED(hr)) return hr;
  for (const std::string& uid : uids) {
    PropMap props;
    if (FAILED(ReadSection(profile, uid, props))) continue;
    LONG type = 0;
    if (!LongOf(props, PR_RESOURCE_TYPE, type) || type != static_cast<LONG>(MAPI_STORE_PROVIDER)) continue;
    LONG flags = 0;
    LongOf(props, PR_RESOURCE_FLAGS, flags);
    stores.push_back({uid, TextOf(props, PR_DISPLAY_NAME), TextOf(props, PR_STORE_PATH),
                      (flags & STATUS_DEFAULT_STORE) != 0});
  }
  return S_OK;
}

// The new UID is both the section key name and the PR_SERVICE_UID value, as hex text. WriteSection
// fails with MAPI_E_NOT_FOUND when the profile is missing. Without a PR_RESOURCE_TYPE, the section
// never shows in ListStores.
HRESULT ProfileAdmin::CreateService(const std::string& profile, const std::string& serviceName,
                                    const std::string& displayName, std::string& uid) {
  if (serviceName.empty()) return MAPI_E_INVALID_PARAMETER;
  uid = NewSectionUid();
  PropMap service;
  service[PROP_ID(PR_SERVICE_NAME)] = TextProp(PR_SERVICE_NAME, serviceName);
  service[PROP_ID(PR_DISPLAY_NAME)] = TextProp(PR_DISPLAY_NAME, displayName);
  service[PROP_ID(PR_SERVICE_UID)] = BinaryProp(PR_SERVICE_UID, uid);
  return WriteSection(profile, uid, service);
}

// A section counts when it has a non-empty PR_SERVICE_NAME and is not a store provider. So the
// service section made by AddStoreService, of type MAPI_SUBSYSTEM, is listed, while its store
// section is not.
HRESULT ProfileAdmin::ListServices(const std::string& profile,
                                   std::vector<std::pair<std::string, std::string>>& services) {
  services.clear();
  std::vector<std::string> uids;
  if (HRESULT hr = ListSections(profile, uids); FAILED(hr)) return hr;
  for (const std::string& uid : uids) {
    PropMap props;
    if (FAILED(ReadSection(profile, uid, props))) continue;
    LONG type = 0;
    std::string name = TextOf(props, PR_SERVICE_NAME);
    if (name.empty() || (LongOf(props, PR_RESOURCE_TYPE, type) && type == static_cast<LONG>(MAPI_STORE_PROVIDER)))
      continue;
    services.emplace_back(uid, name);
  }
  return S_OK;
}

std::string DefaultStoreDirectory() { return sys::JoinPath(sys::ApplicationDataDir(), "pellgate/mapi"); }

std::string DefaultStorePath() { return sys::JoinPath(DefaultStoreDirectory(), "Pellgate.store"); }

// Does nothing when any profile exists, even one with no default set. created turns true before
// SetDefaultProfile, so it can be true while the call returns that call's failure.
HRESULT EnsureDefaultProfile(bool& created, std::string& problem) {
  created = false;
  std::vector<std::string> names;
  if (HRESULT hr = ProfileAdmin::ListProfiles(names); FAILED(hr)) {
    problem = "cannot read the profiles";
    return hr;
  }
  if (!names.empty()) return S_OK;
  const std::string name = "Pellgate";
  if (HRESULT hr = ProfileAdmin::CreateProfile(name); FAILED(hr)) {
    problem = "cannot create profile " + name;
    return hr;
  }
  std::string section;
  std::string path = DefaultStorePath();
  if (HRESULT hr = ProfileAdmin::AddStoreService(name, "Personal Folders", path, true, section, problem); FAILED(hr)) {
    // Removing the half-built profile lets a later call find no profiles and try again.
    ProfileAdmin::DeleteProfile(name);
    return hr;
  }
  created = true;
  return ProfileAdmin::SetDefaultProfile(name);
}

}  // namespace mapi
