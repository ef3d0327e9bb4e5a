// See RegistryKey.h.
#include "platform/registry/RegistryKey.h"

#include "platform/registry/HiveFile.h"

namespace reg {

// The handle stores only the hive and the normalized path, and every later call looks the key up
// again. `key` is assigned only on success, so a failed Open leaves it unchanged.
Status RegistryKey::Open(Hive hive, const std::string& path, RegistryKey& key) {
  std::string normalized;
  if (Status s = HiveData::NormalizePath(path, normalized); s != Status::kOk) return s;
  Status status = HiveFor(hive).Read(
      [&](const HiveData& data) { return data.Exists(normalized) ? Status::kOk : Status::kNotFound; });
  if (status == Status::kOk) key = RegistryKey(hive, normalized);
  return status;
}

Status RegistryKey::Create(Hive hive, const std::string& path, RegistryKey& key) {
  std::string normalized;
  if (Status s = HiveData::NormalizePath(path, normalized); s != Status::kOk) return s;
  // `changed` is true only when the key was absent, so creating an existing key does not rewrite
  // the file.
  Status status = HiveFor(hive).Modify([&](HiveData& data, bool& changed) {
    changed = !data.Exists(normalized);
    data.Ensure(normalized);
    return Status::kOk;
  });
  if (status == Status::kOk) key = RegistryKey(hive, normalized);
  return status;
}

// The status from Remove is passed through. Any status other than kOk leaves `changed` false, so
// the file is not written.
Status RegistryKey::DeleteKey(Hive hive, const std::string& path) {
  std::string normalized;
  if (Status s = HiveData::NormalizePath(path, normalized); s != Status::kOk) return s;
  return HiveFor(hive).Modify([&](HiveData& data, bool& changed) {
    Status status = data.Remove(normalized, false);
    changed = status == Status::kOk;
    return status;
  });
}

Status RegistryKey::DeleteTree(Hive hive, const std::string& path) {
  std::string normalized;
  if (Status s = HiveData::NormalizePath(path, normalized); s != Status::kOk) return s;
  return HiveFor(hive).Modify([&](HiveData& data, bool& changed) {
    Status status = data.Remove(normalized, true);
    changed = status == Status::kOk;
    return status;
  });
}

// Returns kNotOpen for a handle that was never opened. It returns kKeyDeleted when the key has
// gone since Open, for example because another process removed it. The value is copied out while
// the hive's mutex is held.
Status RegistryKey::QueryValue(const std::string& name, Value& value) const {
  if (!open_) return Status::kNotOpen;
  return HiveFor(hive_).Read([&](const HiveData& data) {
    const KeyData* key = data.Find(path_);
    if (key == nullptr) return Status::kKeyDeleted;
    const Value* found = HiveData::FindValue(*key, name);
    if (found == nullptr) return Status::kNotFound;
    value = *found;
    return Status::kOk;
  });
}

Status RegistryKey::SetValue(const std::string& name, uint32_t type, const std::string& bytes) {
  if (!open_) return Status::kNotOpen;
  return HiveFor(hive_).Modify([&](HiveData& data, bool& changed) {
    KeyData* key = data.Find(path_);
    if (key == nullptr) return Status::kKeyDeleted;
    const Value* old = HiveData::FindValue(*key, name);
    // `changed` is computed before SetValue, so writing an identical value does not touch the
    // disk.
    changed = old == nullptr || old->type != type || old->data != bytes;
    HiveData::SetValue(*key, Value{name, type, bytes});
    return Status::kOk;
  });
}

// All values go into one Modify, so there is at most one file write, and values that are already
// equal are skipped. If the list names the same value twice, the later one wins.
Status RegistryKey::SetValues(const std::vector<Value>& values) {
  if (!open_) return Status::kNotOpen;
  return HiveFor(hive_).Modify([&](HiveData& data, bool& changed) {
    KeyData* key = data.Find(path_);
    if (key == nullptr) return Status::kKeyDeleted;
    for (const Value& value : values) {
      const Value* old = HiveData::FindValue(*key, value.name);
      if (old != nullptr && old->type == value.type && old->data == value.data) continue;
      changed = true;
      HiveData::SetValue(*key, value);
    }
    return Status::kOk;
  });
}

Status RegistryKey::DeleteValue(const std::string& name) {
  if (!open_) return Status::kNotOpen;
  return HiveFor(hive_).Modify([&](HiveData& data, bool& changed) {
    KeyData* key = data.Find(path_);
    if (key == nullptr) return Status::kKeyDeleted;
    // A missing value leaves `changed` false, so no write happens and kNotFound is returned.
    changed = HiveData::RemoveValue(*key, name);
    return changed ? Status::kOk : Status::kNotFound;
  });
}

Status RegistryKey::QueryString(const std::string& name, std::string& text) const {
  Value value;
  Status status = QueryValue(name, value);
  if (status != Status::kOk) return status;
  if (value.type != kRegSz && value.type != kRegExpandSz) return Status::kWrongType;
  text = TextOfStringData(value.data);
  return Status::kOk;
}

Status RegistryKey::SetString(const std::string& name, const std::string& text) {
  // Appends the NUL that the text format strips from quoted strings and stores again on load.
  return SetValue(name, kRegSz, text + '\0');
}

Status RegistryKey::QueryDword(const std::string& name, uint32_t& number) const {
  Value value;
  Status status = QueryValue(name, value);
  if (status != Status::kOk) return status;
  if (value.type != kRegDword || value.data.size() != 4) return Status::kWrongType;
  number = 0;
  // data[3] is the most significant byte, so bytes 0a 00 00 00 give 10. Data of any size other
  // than 4 is reported as kWrongType.
  for (int i = 3; i >= 0; --i) number = (number << 8) | static_cast<unsigned char>(value.data[i]);
  return Status::kOk;
}

Status RegistryKey::SetDword(const std::string& name, uint32_t number) {
  return SetValue(name, kRegDword, EncodeDword(number));
}

Status RegistryKey::QueryBinary(const std::string& name, std::string& bytes) const {
  Value value;
  Status status = QueryValue(name, value);
  if (status != Status::kOk) return status;
  if (value.type != kRegBinary) return Status::kWrongType;
  bytes = value.data;
  return Status::kOk;
}

Status RegistryKey::SetBinary(const std::string& name, const std::string& bytes) {
  return SetValue(name, kRegBinary, bytes);
}

Status RegistryKey::QueryMultiString(const std::string& name, std::vector<std::string>& entries) const {
  Value value;
  Status status = QueryValue(name, value);
  if (status != Status::kOk) return status;
  if (value.type != kRegMultiSz) return Status::kWrongType;
  entries = SplitMultiString(value.data);
  return Status::kOk;
}

Status RegistryKey::SetMultiString(const std::string& name, const std::vector<std::string>& entries) {
  return SetValue(name, kRegMultiSz, JoinMultiString(entries));
}

Status RegistryKey::EnumSubkeys(std::vector<std::string>& names) const {
  if (!open_) return Status::kNotOpen;
  return HiveFor(hive_).Read([&](const HiveData& data) {
    // Existence is checked on every call, so a key deleted since Open gives kKeyDeleted.
    if (!data.Exists(path_)) return Status::kKeyDeleted;
    names = data.Subkeys(path_);
    return Status::kOk;
  });
}

Status RegistryKey::EnumValues(std::vector<Value>& values) const {
  if (!open_) return Status::kNotOpen;
  return HiveFor(hive_).Read([&](const HiveData& data) {
    const KeyData* key = data.Find(path_);
    if (key == nullptr) return Status::kKeyDeleted;
    values = key->values;
    return Status::kOk;
  });
}

// Returns the last problem recorded by the process-wide HiveFile for this hive. It is cleared only
// when a later load succeeds.
std::string HiveProblem(Hive hive) { return HiveFor(hive).Problem(); }

}  // namespace reg
