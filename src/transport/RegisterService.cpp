// The merge follows the service list's own layout rules: a section runs from
// its header to the next non-empty line that begins with '['.
#include "transport/RegisterService.h"

#include <algorithm>
#include <cctype>

#include "platform/mapi/ServiceListFile.h"
#include "platform/sys/SysPaths.h"
#include "trace/TraceLine.h"

namespace pelltrans {
namespace {

// The library's name on this platform; the original's is XPPELL.DLL.
constexpr const char* kLibraryName = "libpelltrans.so";

constexpr const char* kServiceInf =
    "[Services]\r\n"
    "XPPELL=VELKOR Transport\r\n"
    "\r\n"
    "[XPPELL]\r\n"
    "Providers=XP_PELL\r\n"
    "PR_SERVICE_DLL_NAME=libpelltrans.so\r\n"
    "PR_SERVICE_SUPPORT_FILES=libpelltrans.so\r\n"
    "PR_SERVICE_DELETE_FILES=libpelltrans.so\r\n"
    "PR_SERVICE_ENTRY_NAME=ServiceEntry\r\n"
    "PR_RESOURCE_FLAGS=SERVICE_SINGLE_COPY\r\n"
    "PR_DISPLAY_NAME=VELKOR Transport\r\n"
    "WIZARD_ENTRY_NAME=WizardEntry\r\n"
    "\r\n"
    "[XP_PELL]\r\n"
    "PR_PROVIDER_DLL_NAME=libpelltrans.so\r\n"
    "PR_PROVIDER_DISPLAY=VELKOR Transport\r\n"
    "PR_RESOURCE_TYPE=MAPI_TRANSPORT_PROVIDER\r\n"
    "PR_RESOURCE_FLAGS=STATUS_PRIMARY_IDENTITY\r\n";

bool IsHeader(const std::string& line) { return !line.empty() && line[0] == '['; }

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The end of the section that starts at `header`: the next header line.
size_t SectionEnd(const std::vector<std::string>& lines, size_t header) {
  size_t i = header + 1;
  while (i < lines.size() && !IsHeader(lines[i])) ++i;
  return i;
}

// Every section of that name goes: a second one left behind would still be
// read by someone.
void RemoveSection(std::vector<std::string>& lines, const std::string& header) {
  for (size_t i = 0; i < lines.size();)
    if (lines[i] == header) {
      lines.erase(lines.begin() + static_cast<long>(i), lines.begin() + static_cast<long>(SectionEnd(lines, i)));
    } else {
      ++i;
    }
}

void MergeFile(const std::string& path, const std::vector<std::string>& description, bool createMissing) {
  mapi::InfText inf;
  if (!mapi::ReadInfFile(path, inf)) {
    if (!createMissing) return;
    // A new file is the description as it stands.
    inf.lines = description;
    if (!sys::EnsureDirectory(path.substr(0, path.rfind('/'))) || mapi::WriteInfFile(path, inf))
      TraceLine("RegisterService: cannot write %s", path.c_str());
    return;
  }
  if (mapi::WriteInfFile(path + ".bak", inf)) TraceLine("RegisterService: cannot write %s.bak", path.c_str());
  MergeServiceDescription(inf.lines, description);
  if (mapi::WriteInfFile(path, inf)) TraceLine("RegisterService: cannot write %s", path.c_str());
}

}  // namespace

bool FindTextResource(const std::string& name, const std::string& type, std::string& text) {
  if (name != "IDR_INF" || type != "INF") return false;
  text = kServiceInf;
  return true;
}

void MergeServiceDescription(std::vector<std::string>& target, const std::vector<std::string>& description) {
  auto services = std::find(description.begin(), description.end(), "[Services]");
  if (services == description.end()) return;
  std::vector<std::string> serviceLines;
  auto it = services + 1;
  for (; it != description.end() && !IsHeader(*it); ++it) {
    // A blank line closes the block; it names no service.
    if (it->empty()) continue;
    serviceLines.push_back(*it);
    // Only inside the target's [Services] block.
    for (size_t i = 0; i < target.size(); ++i) {
      if (target[i] != "[Services]") continue;
      for (size_t k = i + 1; k < target.size() && !IsHeader(target[k]);)
        if (target[k] == *it) {
          target.erase(target.begin() + static_cast<long>(k));
        } else {
          ++k;
        }
      break;
    }
  }
  for (; it != description.end(); ++it) {
    if (IsHeader(*it)) RemoveSection(target, *it);
    target.push_back(*it);
  }
  for (size_t i = 0; i < target.size(); ++i) {
    if (Lower(target[i].substr(0, 10)) != "[services]") continue;
    size_t insertAt = i + 1;
    for (const std::string& line : serviceLines) {
      bool present = false;
      for (size_t k = i + 1; k < target.size() && !IsHeader(target[k]); ++k) present = present || target[k] == line;
      if (present) continue;
      target.insert(target.begin() + static_cast<long>(insertAt++), line);
    }
    break;
  }
}

void RegisterService(const std::string& resourceName, const std::string& libraryPath,
                     const std::function<void(const std::string&)>& notice) {
  std::string text;
  std::vector<std::string> description;
  if (FindTextResource(resourceName, "INF", text)) {
    description = mapi::SplitInfLines(text);
  } else if (notice) {
    notice("Inf file not found in resource!");
  }
  if (!libraryPath.empty())
    for (std::string& line : description) {
      size_t eq = line.find('=');
      if (eq != std::string::npos && line.substr(eq + 1) == kLibraryName) line = line.substr(0, eq + 1) + libraryPath;
    }
  MergeFile(mapi::SystemServiceListPath(), description, true);
  std::string profileCopy = mapi::ProfileServiceListPath();
  if (profileCopy.empty() || profileCopy == mapi::SystemServiceListPath()) return;
  // The subsystem's own copy is made when the subsystem has none yet.
  MergeFile(profileCopy, description, true);
}

}  // namespace pelltrans
