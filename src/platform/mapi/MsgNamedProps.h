// The named-property mapping of a .msg file ([MS-OXMSG] 2.2.3): the
// "__nameid_version1.0" storage maps the file's ids 0x8000 and up to
// (property set, number or name). The store has its own ids for the same
// names, so both directions go through the names.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/mapi/MsgPropertyStream.h"

namespace mapi::msg {

struct NamedProp {
  GUID guid{};
  ULONG kind = MNID_ID;
  LONG id = 0;           // MNID_ID
  std::u16string name;   // MNID_STRING
  bool operator==(const NamedProp& o) const {
    return guid == o.guid && kind == o.kind && (kind == MNID_ID ? id == o.id : name == o.name);
  }
};

constexpr ULONG kFirstNamedId = 0x8000;

// Entry i describes id 0x8000 + i; false with `problem` when the entry,
// GUID or string streams contradict each other.
bool ReadNameIds(const StreamSource& source, std::vector<std::optional<NamedProp>>& names, std::string& problem);

// Hands out the file's ids for the names met while writing and makes the
// storage's streams from them: GUID, entry and string streams, and the
// hashed streams through which readers look a name up.
class NameIdWriter {
 public:
  ULONG IdFor(const NamedProp& name);
  StreamMap Streams() const;

 private:
  std::vector<NamedProp> names_;
};

}  // namespace mapi::msg
