// Reads the hand-over value through the registry stand-in.
#include "faxsim/HandOverLookup.h"

#include "platform/registry/RegistryKey.h"

namespace faxsim {

std::string LookupHandOverNumber(const std::string& documentName) {
  reg::RegistryKey key;
  if (reg::RegistryKey::Open(reg::Hive::kCurrentUser, kHandOverKey, key) != reg::Status::kOk) return "";
  std::string number;
  // A job whose name has no value of its own takes the key's default value:
  // that is where the gateway puts the number for types whose print job name
  // it cannot know (an empty title pattern, such as the default ".pdf:").
  reg::Status status = key.QueryString(documentName, number);
  if (status == reg::Status::kNotFound) status = key.QueryString("", number);
  if (status != reg::Status::kOk) return "";
  return TrimBlanks(number);
}

std::string TrimBlanks(const std::string& value) {
  const auto first = value.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return value.substr(first, value.find_last_not_of(" \t") - first + 1);
}

}  // namespace faxsim
