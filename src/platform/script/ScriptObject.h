// An object of the host made visible to scripts: text properties the script
// reads and writes by name. Property names are matched without regard to case.
#pragma once

#include <optional>
#include <string>

namespace script {

class ScriptObject {
 public:
  virtual ~ScriptObject() = default;

  // The property's value; nullopt when the object has no such property.
  virtual std::optional<std::string> GetProperty(const std::string& name) const = 0;
  // False when the object has no such property (the script then gets an error).
  virtual bool SetProperty(const std::string& name, const std::string& value) = 0;
};

}  // namespace script
