// The print command table "printto.inf": for each file extension (as written,
// without dot) the command that prints such a file, or a print script.
//
//   ext=command with %file% and %printer%     (first definition of a key wins)
//   ext=[HKEY_CLASSES_ROOT\Some.Class\shell\print\command]   (a registry value)
//   ext=quoted                                (the shell verb, names in quotes)
//   ext=script                                (the lines between "{" and "}")
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace dispatch {

// Reads the default value of root\keyPath, root one of "HKEY_CLASSES_ROOT",
// "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE". `opened` tells whether the key
// could be opened at all.
struct RegistryDefaultValue {
  bool opened = false;
  std::optional<std::string> value;
};
using RegistryDefaultValueReader =
    std::function<RegistryDefaultValue(const std::string& root, const std::string& keyPath)>;

class PrintCommandTable {
 public:
  // Reads the table from its text; values with a registry reference are
  // resolved through `registry` (may be empty: references then stay as written).
  void LoadText(const std::string& text, const RegistryDefaultValueReader& registry);
  // Reads the file; false when it cannot be read (the table stays empty).
  bool LoadFile(const std::string& path, const RegistryDefaultValueReader& registry);

  // The command for an extension (as the table writes it), empty when none.
  std::string Lookup(const std::string& extension) const;
  // The command for path, "%file%" and "%printer%" filled in (the first of
  // each); empty when the table has no entry for the file's lower-cased extension.
  std::string BuildCommand(const std::string& path, const std::string& printer) const;

  const std::map<std::string, std::string>& Entries() const { return entries_; }

 private:
  std::map<std::string, std::string> entries_;
};

// The value with its first "[ROOT\key path]" replaced by the key's default
// value; unchanged when there is no reference, the root is unknown or the
// key or value cannot be read. A failed open is retried once without the key
// path's first character, which tolerates a doubled backslash.
std::string ResolveRegistryReference(const std::string& value, const RegistryDefaultValueReader& registry);

}  // namespace dispatch
