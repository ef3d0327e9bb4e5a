// Libraries stay loaded while anything holds the shared pointer; callers
// release every object a library made before they drop it.
#include "platform/mapi/ProviderLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

namespace mapi {
namespace {

bool Exists(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

// Returns the first candidate that exists as a path, and otherwise the bare name unchanged, so
// dlopen applies its own search. For example, "libxp.so" named by "/etc/m/MAPISVC.INF" tries
// "/etc/m/libxp.so" first.
std::string Located(const std::string& name, const std::string& listPath) {
  if (name.find('/') != std::string::npos) return name;
  size_t slash = listPath.rfind('/');
  if (slash != std::string::npos && Exists(listPath.substr(0, slash + 1) + name))
    return listPath.substr(0, slash + 1) + name;
  if (const char* searchPath = std::getenv("PELL_MAPI_PROVIDER_PATH")) {
    std::string paths = searchPath;
    size_t start = 0;
    while (start <= paths.size()) {
      // An empty entry, as in "a::b" or after a trailing colon, is skipped rather than taken as
      // the current directory.
      size_t colon = paths.find(':', start);
      std::string dir = paths.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      if (!dir.empty() && Exists(dir + "/" + name)) return dir + "/" + name;
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  return name;
}

}  // namespace

ProviderLibrary::~ProviderLibrary() {
  if (handle_) ::dlclose(handle_);
}

std::shared_ptr<ProviderLibrary> ProviderLibrary::Load(const std::string& name, const std::string& listPath,
                                                       std::string& problem) {
  if (name.empty()) {
    problem = "the service list names no provider library";
    return nullptr;
  }
  std::string path = Located(name, listPath);
  // RTLD_NOW resolves every symbol here, so a missing dependency fails at load with a message.
  // RTLD_LOCAL keeps each provider's exports apart from every other library's.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    problem = "cannot load " + path + ": " + (why ? why : "unknown error");
    return nullptr;
  }
  return std::shared_ptr<ProviderLibrary>(new ProviderLibrary(handle, path));
}

void* ProviderLibrary::Symbol(const char* symbol, std::string& problem) const {
  ::dlerror();
  void* address = ::dlsym(handle_, symbol);
  if (!address) problem = path_ + " does not export " + symbol;
  return address;
}

}  // namespace mapi
