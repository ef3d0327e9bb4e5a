// See TnefProps.h. Every length is checked against what is left before it
// is used, so a hostile count can neither read past the data nor make a
// large allocation.
#include "platform/mapi/TnefProps.h"

#include <cstdio>

#include "platform/mapi/MapiGuids.h"

namespace mapi::tnef {
namespace {

// Reads little-endian values from `data_` and moves the caller's offset, held by reference, so a
// list read through it leaves `at` just past what was consumed; U32 and Bytes check the remaining
// size first and leave the offset untouched when they fail.
class Cursor {
 public:
  Cursor(std::string_view data, size_t& at) : data_(data), at_(at) {}
  bool U32(uint32_t& v) {
    // The `at_ > size` test comes first so the subtraction cannot wrap around when the offset is
    // already past the end.
    if (at_ > data_.size() || data_.size() - at_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(data_[at_ + i])) << (8 * i);
    at_ += 4;
    return true;
  }
  bool Bytes(size_t n, std::string& out) {
    if (at_ > data_.size() || data_.size() - at_ < n) return false;
    out.assign(data_.data() + at_, n);
    at_ += n;
    return true;
  }
  // Variable values are padded to a multiple of 4.
  bool Padded(size_t n, std::string& out) {
    if (!Bytes(n, out)) return false;
    // Pads to the next multiple of 4: n = 5 gives 3, n = 8 gives 0; if the padding is missing, the
    // value's bytes have already been consumed.
    size_t pad = (4 - n % 4) % 4;
    if (data_.size() - at_ < pad) return false;
    at_ += pad;
    return true;
  }
  // Gives 0 rather than wrapping when the offset lies beyond the data.
  size_t Left() const { return at_ <= data_.size() ? data_.size() - at_ : 0; }

 private:
  std::string_view data_;
  size_t& at_;
};

// Appends `v` little-endian, the same layout U32 reads.
void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// Size of a fixed value in the store encoding and in the stream (padded).
bool FixedSizes(ULONG base, size_t& stored, size_t& inStream) {
  // PT_I2 and PT_BOOLEAN keep 2 bytes in the store but take 4 in the stream; the other fixed types
  // are the same size in both.
  switch (base) {
    case PT_I2:
    case PT_BOOLEAN: stored = 2; inStream = 4; return true;
    case PT_LONG:
    case PT_R4:
    case PT_ERROR: stored = 4; inStream = 4; return true;
    case PT_DOUBLE:
    case PT_CURRENCY:
    case PT_APPTIME:
    case PT_I8:
    case PT_SYSTIME: stored = 8; inStream = 8; return true;
    case PT_CLSID: stored = 16; inStream = 16; return true;
  }
  return false;
}

bool IsVariable(ULONG base) {
  return base == PT_STRING8 || base == PT_UNICODE || base == PT_BINARY || base == PT_OBJECT;
}

// For PT_STRING8 the text ends at the first zero byte; for PT_UNICODE an odd trailing byte is
// dropped, then the text ends at the first zero pair on an even offset (size 7 becomes 6 before
// the scan); other types come back unchanged.
std::string CutAtTerminator(std::string bytes, ULONG base) {
  if (base == PT_STRING8) {
    if (auto end = bytes.find('\0'); end != std::string::npos) bytes.resize(end);
  } else if (base == PT_UNICODE) {
    bytes.resize(bytes.size() & ~size_t{1});
    for (size_t i = 0; i < bytes.size(); i += 2)
      if (!bytes[i] && !bytes[i + 1]) {
        bytes.resize(i);
        break;
      }
  }
  return bytes;
}

bool ReadName(Cursor& in, msg::NamedProp& name) {
  std::string guid;
  uint32_t kind = 0;
  // Only MNID_ID and MNID_STRING are accepted as kinds.
  if (!in.Bytes(16, guid) || !in.U32(kind) || kind > MNID_STRING) return false;
  name.guid = GuidFromBytes(reinterpret_cast<const uint8_t*>(guid.data()));
  name.kind = kind;
  uint32_t value = 0;
  if (!in.U32(value)) return false;
  if (kind == MNID_ID) {
    name.id = static_cast<LONG>(value);
    return true;
  }
  std::string text;
  // For a string name, `value` is the byte length of its UTF-16 text, which is padded in the
  // stream.
  if (!in.Padded(value, text)) return false;
  text = CutAtTerminator(std::move(text), PT_UNICODE);
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    name.name.push_back(static_cast<char16_t>(static_cast<uint8_t>(text[i]) | static_cast<uint8_t>(text[i + 1]) << 8));
  return true;
}

bool ReadValue(Cursor& in, ULONG type, std::string& out, std::string& why) {
  ULONG base = type & ~MV_FLAG;
  size_t stored = 0, inStream = 0;
  bool multi = (type & MV_FLAG) != 0;
  if (!IsVariable(base) && !FixedSizes(base, stored, inStream)) {
    why = "unknown property type";
    return false;
  }
  why = "value runs past the end of the attribute";
  if (!multi && !IsVariable(base)) {
    std::string raw;
    if (!in.Bytes(inStream, raw)) return false;
    out = raw.substr(0, stored);
    // Any nonzero byte among the four stream bytes makes the value true (0x0001); otherwise it is
    // false.
    if (base == PT_BOOLEAN) out = std::string(raw.find_first_not_of('\0') < 4 ? "\x01\x00" : "\x00\x00", 2);
    return true;
  }
  uint32_t count = 0;
  if (!in.U32(count)) return false;
  // Every element takes at least 4 bytes, so a larger count is a lie.
  if (count > in.Left() / 4) return false;
  if (!multi) {
    // Single variable values still carry a count, which is 1.
    if (count != 1) {
      why = "a single value with a count other than one";
      return false;
    }
    uint32_t length = 0;
    std::string raw;
    if (!in.U32(length) || !in.Padded(length, raw)) return false;
    out = CutAtTerminator(std::move(raw), base);
    return true;
  }
  if (base == PT_OBJECT) {
    why = "a multi-valued object";
    return false;
  }
  // Multi-valued output is the count, then each element: variable ones as a 4-byte length and
  // their bytes after the terminator is cut, fixed ones trimmed to their stored size.
  PutU32(out, count);
  for (uint32_t i = 0; i < count; ++i) {
    std::string raw;
    if (IsVariable(base)) {
      uint32_t length = 0;
      if (!in.U32(length) || !in.Padded(length, raw)) return false;
      raw = CutAtTerminator(std::move(raw), base);
      PutU32(out, static_cast<uint32_t>(raw.size()));
      out += raw;
    } else {
      if (!in.Bytes(inStream, raw)) return false;
      out += raw.substr(0, stored);
    }
  }
  return true;
}

}  // namespace

bool ReadPropList(std::string_view data, size_t& at, std::vector<Prop>& props, std::string& problem) {
  Cursor in(data, at);
  uint32_t count = 0;
  // Each property takes at least 8 bytes, its tag and a 4-byte value or count, which bounds the
  // count by what is left.
  if (!in.U32(count) || count > in.Left() / 8) {
    problem = "TNEF property list has a count larger than its data";
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    Prop prop;
    std::string why = "property runs past the end of the attribute";
    bool ok = in.U32(prop.tag);
    // Ids from kFirstNamedId up carry their name between the tag and the value.
    if (ok && PROP_ID(prop.tag) >= msg::kFirstNamedId) {
      prop.name.emplace();
      ok = ReadName(in, *prop.name);
    }
    ok = ok && ReadValue(in, PROP_TYPE(prop.tag), prop.bytes, why);
    if (!ok) {
      char tag[16];
      std::snprintf(tag, sizeof tag, "%08X", prop.tag);
      problem = std::string("TNEF property ") + tag + ": " + why;
      return false;
    }
    // Properties read before a failing one stay in `props`.
    props.push_back(std::move(prop));
  }
  return true;
}

bool ReadRowList(std::string_view data, std::vector<std::vector<Prop>>& rows, std::string& problem) {
  size_t at = 0;
  Cursor in(data, at);
  uint32_t count = 0;
  // Each row takes at least its own 4-byte count.
  if (!in.U32(count) || count > in.Left() / 4) {
    problem = "TNEF recipient table has a count larger than its data";
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    rows.emplace_back();
    // ReadPropList moves the same `at` this cursor reads from, so each row starts where the
    // previous one ended.
    if (!ReadPropList(data, at, rows.back(), problem)) return false;
  }
  return true;
}

}  // namespace mapi::tnef
