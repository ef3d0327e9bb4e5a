// The MAPI property lists inside TNEF attributes ([MS-OXTNEF] 2.1.3.4):
// a count, then per property its tag, the name of a named property, and the
// value (fixed ones padded to 4 bytes, variable ones counted and padded).
// Values come out in the store's encoding (PropCodec.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mapi/MsgNamedProps.h"

namespace mapi::tnef {

struct Prop {
  ULONG tag = 0;                          // named ones keep the stream's id
  std::optional<msg::NamedProp> name;     // for ids 0x8000 and up
  std::string bytes;                      // store encoding; PT_OBJECT: IID + data
};

// One property list starting at `at`; `at` moves past it. False with
// `problem` set when the list runs past the data or names an unknown type.
bool ReadPropList(std::string_view data, size_t& at, std::vector<Prop>& props, std::string& problem);
// A recipient table: a row count, then one property list per row.
bool ReadRowList(std::string_view data, std::vector<std::vector<Prop>>& rows, std::string& problem);

}  // namespace mapi::tnef
