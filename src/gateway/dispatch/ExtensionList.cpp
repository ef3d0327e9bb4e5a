// See ExtensionList.h.
#include "gateway/dispatch/ExtensionList.h"

#include <strings.h>

#include "gateway/shell/GatewaySettings.h"

namespace dispatch {
namespace {

// The entry's extension part (up to its first ":") equals "." + ext.
bool EntryMatches(const std::string& entry, const std::string& dottedExtension) {
  // Without a ':', find returns npos and substr takes the whole entry as the key. strcasecmp makes
  // ".DOC" match ".doc".
  std::string key = entry.substr(0, entry.find(':'));
  return strcasecmp(key.c_str(), dottedExtension.c_str()) == 0;
}

}  // namespace

std::string FileNamePart(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "archive.tar.gz" gives "gz"; "/a.b/file" gives "" because only the file name part is searched;
// "name." also gives "".
std::string FileExtension(const std::string& path) {
  std::string name = FileNamePart(path);
  std::size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

bool IsFormatAllowed(const std::string& name, const std::vector<std::string>& extensions, bool allExtensions) {
  if (allExtensions) return true;
  // A name without an extension becomes ".", which matches only an entry whose key is exactly ".".
  std::string dotted = "." + FileExtension(name);
  for (const std::string& entry : extensions) {
    if (EntryMatches(entry, dotted)) return true;
  }
  return false;
}

bool IsFormatAllowed(const std::string& name) {
  const GatewaySettings& settings = Settings();
  return IsFormatAllowed(name, *settings.extensions.Snapshot(), settings.allExtensions.load() != 0);
}

std::string DocumentNameFor(const std::string& path, const std::vector<std::string>& extensions) {
  std::string fileName = FileNamePart(path);
  std::string dotted = "." + FileExtension(path);
  for (const std::string& entry : extensions) {
    if (!EntryMatches(entry, dotted)) continue;
    std::size_t colon = entry.find(':');
    // An entry without a ':' has no pattern, so the job keeps the bare file name. An entry ending
    // in ':' gives an empty name instead.
    if (colon == std::string::npos) return fileName;
    std::string name = entry.substr(colon + 1);
    // Only the first "%s" is a placeholder; any other "%" stays as written.
    std::size_t slot = name.find("%s");
    // Example: pattern "Microsoft Word - %s" for "/x/a.doc" gives "Microsoft Word - a.doc".
    if (slot != std::string::npos) name.replace(slot, 2, fileName);
    return name;
  }
  return fileName;
}

}  // namespace dispatch
