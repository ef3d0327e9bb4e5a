// The property layer of Outlook .msg files ([MS-OXMSG] 2.4): the
// "__properties_version1.0" stream of one object (a header, then 16-byte
// entries) and the "__substg1.0_*" streams that carry variable-length and
// multi-valued values. Values are exchanged in the store's encoding
// (PropCodec.h), so the store and a .msg file meet without conversions.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mapi/PropMap.h"

namespace mapi::msg {

inline constexpr char kPropertiesStream[] = "__properties_version1.0";
inline constexpr char kNameIdStorage[] = "__nameid_version1.0";
inline constexpr char kRecipientPrefix[] = "__recip_version1.0_#";
inline constexpr char kAttachmentPrefix[] = "__attach_version1.0_#";
constexpr ULONG kPropReadable = 0x2;
constexpr ULONG kPropWritable = 0x4;

// The header of a property stream differs by the object it describes.
enum class ObjectKind { kMessage, kEmbeddedMessage, kSubObject };
size_t HeaderSize(ObjectKind kind);

struct Counts {
  ULONG nextRecipientId = 0, nextAttachmentId = 0, recipientCount = 0, attachmentCount = 0;
};

struct Entry {
  ULONG tag = 0;
  ULONG flags = 0;
  std::string value;  // the 8 value bytes
};

// "__substg1.0_" and the tag in eight upper-case hex digits; with `index`,
// the stream of one element of a variable multi-valued property.
std::string ValueStreamName(ULONG tag, long index = -1);

// False with `problem` set when the stream is shorter than its header or its
// entries are cut off. An embedded message written with a top-level header
// (and the other way round) is accepted.
bool ParsePropertyStream(std::string_view bytes, ObjectKind kind, Counts& counts, std::vector<Entry>& entries,
                         std::string& problem);
std::string BuildPropertyStream(ObjectKind kind, const Counts& counts, const std::vector<Entry>& entries);

// Streams of one storage, by name.
using StreamMap = std::map<std::string, std::string>;
// Looks a value stream up by name; false when the storage has none.
using StreamSource = std::function<bool(const std::string& name, std::string& bytes)>;

// Adds `prop` (store encoding) as an entry and the streams it needs; false
// for types a .msg file cannot hold (PT_OBJECT, PT_ERROR, unknown).
bool EncodeValue(const StoredProp& prop, std::vector<Entry>& entries, StreamMap& streams);
// The value of `entry` in store encoding. False with `problem` set when a
// stream it needs is missing or does not fit its type; strings end at their
// first terminator.
bool DecodeValue(const Entry& entry, const StreamSource& source, StoredProp& prop, std::string& problem);

}  // namespace mapi::msg
