// Address-book contacts by fax number, so that the fax import can name the
// remote party of a fax. Filled from the contact folders of the mail store.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct ContactFaxEntry {
  std::string displayName;
  std::string addressType = "SMTP";
  std::string faxNumber;  // canonical form, the key
  std::string reserved;   // always empty
  std::vector<uint8_t> entryId;
};

class ContactFaxDirectory {
 public:
  void Clear() { entries_.clear(); }

  // Adds a contact's fax number (any written form); a later contact with the
  // same number replaces the earlier one. Numbers without digits add nothing.
  void Add(const std::string& displayName, const std::string& faxNumber, const std::vector<uint8_t>& entryId);

  // Tries `number` as given, then "0"+city+number, country+city+number,
  // country+"0"+city+number and country+number. On a hit `number` becomes the
  // contact's display name, `displayName` and `entryId` are filled and true is
  // returned; otherwise nothing changes.
  bool Find(std::string& number, std::string& displayName, const std::string& addressType,
            std::vector<uint8_t>& entryId, const std::string& country, const std::string& city) const;

  std::size_t Size() const { return entries_.size(); }

 private:
  std::unordered_map<std::string, ContactFaxEntry> entries_;
};
