// See ContactFaxDirectory.h.
#include "gateway/dispatch/ContactFaxDirectory.h"

#include "gateway/dispatch/FaxNumbers.h"

void ContactFaxDirectory::Add(const std::string& displayName, const std::string& faxNumber,
                              const std::vector<uint8_t>& entryId) {
  std::string key = CanonicalFaxNumber(faxNumber);
  // The canonical form is the map key, so different written forms of one number share an entry.
  if (key.empty()) return;
  ContactFaxEntry entry;
  entry.displayName = displayName;
  entry.faxNumber = key;
  entry.entryId = entryId;
  entries_[key] = std::move(entry);
}

bool ContactFaxDirectory::Find(std::string& number, std::string& displayName, const std::string& /*addressType*/,
                               std::vector<uint8_t>& entryId, const std::string& country,
                               const std::string& city) const {
  // Example: number "123", city "40" and country "49" try "123", "040123", "4940123", "49040123"
  // and "49123" in that order; the first match wins.
  const std::string forms[] = {number, "0" + city + number, country + city + number,
                               country + "0" + city + number, country + number};
  for (const std::string& form : forms) {
    std::string key = CanonicalFaxNumber(form);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    if (key.empty()) continue;
    auto hit = entries_.find(key);
    if (hit == entries_.end()) continue;
    displayName = hit->second.displayName;
    number = hit->second.displayName;
    entryId = hit->second.entryId;
    return true;
  }
  return false;
}
