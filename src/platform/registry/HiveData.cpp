// See HiveData.h.
#include "platform/registry/HiveData.h"

#include <algorithm>

namespace reg {

// Folds ASCII letters only; bytes of 0x80 and above stay unchanged, so non-ASCII names match
// case-sensitively.
std::string FoldCase(const std::string& text) {
  std::string folded = text;
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// The root key "" exists from construction on, and Remove refuses to delete it.
HiveData::HiveData() { keys_.emplace("", KeyData{}); }

// One trailing backslash is dropped and a leading one is rejected: "a\b\" becomes "a\b", while "\"
// alone and "\a" give kBadPath, and "" stays the root.
Status HiveData::NormalizePath(const std::string& path, std::string& normalized) {
  // An empty name anywhere, also before a trailing backslash ("a\\\\"), is no
  // key: dropping it would make two names read back as one.
  if (path.find("\\\\") != std::string::npos) return Status::kBadPath;
  normalized = path;
  if (!normalized.empty() && normalized.back() == '\\') normalized.pop_back();
  if (normalized.empty()) return path.empty() ? Status::kOk : Status::kBadPath;
  if (normalized.front() == '\\') return Status::kBadPath;
  return Status::kOk;
}

bool HiveData::Exists(const std::string& path) const { return Find(path) != nullptr; }

KeyData* HiveData::Find(const std::string& path) {
  // keys_ is keyed by the folded path, so lookups ignore ASCII case; the original spelling is kept
  // in KeyData.
  auto it = keys_.find(FoldCase(path));
  return it == keys_.end() ? nullptr : &it->second;
}

const KeyData* HiveData::Find(const std::string& path) const {
  auto it = keys_.find(FoldCase(path));
  return it == keys_.end() ? nullptr : &it->second;
}

// Also creates every missing ancestor, so Subkeys finds each level: "A\B\C" adds the keys "a",
// "a\b" and "a\b\c". Existing keys keep their first spelling.
KeyData& HiveData::Ensure(const std::string& path) {
  for (std::size_t pos = path.find('\\'); pos != std::string::npos; pos = path.find('\\', pos + 1)) {
    std::string ancestor = path.substr(0, pos);
    keys_.try_emplace(FoldCase(ancestor), KeyData{ancestor, {}});
  }
  return keys_.try_emplace(FoldCase(path), KeyData{path, {}}).first->second;
}

std::vector<std::string> HiveData::Subkeys(const std::string& path) const {
  // In the ordered map all descendants sort together right after prefix, so the scan stops at the
  // first key without it and skips deeper levels.
  std::string prefix = path.empty() ? "" : FoldCase(path) + "\\";
  std::vector<std::string> names;
  for (auto it = keys_.lower_bound(prefix); it != keys_.end(); ++it) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    if (it->first.size() == prefix.size()) continue;  // the root itself
    if (it->first.find('\\', prefix.size()) != std::string::npos) continue;
    names.push_back(it->second.path.substr(prefix.size()));
  }
  return names;
}

Status HiveData::Remove(const std::string& path, bool withSubkeys) {
  if (path.empty()) return Status::kBadPath;  // the root stays
  std::string folded = FoldCase(path);
  auto it = keys_.find(folded);
  if (it == keys_.end()) return Status::kNotFound;
  std::string prefix = folded + "\\";
  auto first = keys_.lower_bound(prefix);
  auto last = first;
  while (last != keys_.end() && last->first.compare(0, prefix.size(), prefix) == 0) ++last;
  // Descendants are the keys that begin with the path and a backslash; without withSubkeys any one
  // of them blocks removal.
  if (first != last && !withSubkeys) return Status::kHasSubkeys;
  keys_.erase(first, last);
  keys_.erase(folded);
  return Status::kOk;
}

const Value* HiveData::FindValue(const KeyData& key, const std::string& name) {
  std::string folded = FoldCase(name);
  for (const Value& value : key.values) {
    if (FoldCase(value.name) == folded) return &value;
  }
  return nullptr;
}

// A value whose name matches in any ASCII case keeps its spelling and position and takes the new
// type and data; otherwise the value is appended.
void HiveData::SetValue(KeyData& key, Value value) {
  std::string folded = FoldCase(value.name);
  for (Value& existing : key.values) {
    if (FoldCase(existing.name) == folded) {
      existing.type = value.type;
      existing.data = std::move(value.data);
      return;
    }
  }
  key.values.push_back(std::move(value));
}

bool HiveData::RemoveValue(KeyData& key, const std::string& name) {
  std::string folded = FoldCase(name);
  auto it = std::find_if(key.values.begin(), key.values.end(),
                         [&](const Value& v) { return FoldCase(v.name) == folded; });
  if (it == key.values.end()) return false;
  key.values.erase(it);
  return true;
}

}  // namespace reg
