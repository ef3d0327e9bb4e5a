// A provider library loaded with dlopen, found by the name the service list
// gives: a name with a '/' is a path; a bare name is looked for beside the
// service list that named it, then along PELL_MAPI_PROVIDER_PATH (colon
// separated), then by the dynamic loader's own search.
#pragma once

#include <memory>
#include <string>

namespace mapi {

class ProviderLibrary {
 public:
  ~ProviderLibrary();
  ProviderLibrary(const ProviderLibrary&) = delete;
  ProviderLibrary& operator=(const ProviderLibrary&) = delete;

  // Null with `problem` (the loader's message) when it cannot be loaded.
  static std::shared_ptr<ProviderLibrary> Load(const std::string& name, const std::string& listPath,
                                               std::string& problem);
  // Null with `problem` when the library does not export `symbol`.
  void* Symbol(const char* symbol, std::string& problem) const;
  const std::string& Path() const { return path_; }

 private:
  ProviderLibrary(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void* handle_;
  std::string path_;
};

}  // namespace mapi
