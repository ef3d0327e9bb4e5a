// See MsgPropertyStream.h. Fixed-size values sit in the entry itself;
// strings, binaries and GUIDs get a stream of their own; multi-valued
// fixed-size values one stream of elements; multi-valued variable ones a
// stream of lengths plus one stream per element ([MS-OXMSG] 2.1.3, 2.1.4).
#include "platform/mapi/MsgPropertyStream.h"

#include <cstdio>

#include "platform/mapi/PropCodec.h"

namespace mapi::msg {
namespace {

// Appends v as four little-endian bytes; every size, count, tag and flag word in these streams
// uses this byte order.
void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// Reads four little-endian bytes at `at` without a bounds check, so each caller must first make
// sure that at + 4 lies within `in`.
uint32_t GetU32(std::string_view in, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(in[at + i])) << (8 * i);
  return v;
}

bool IsText(ULONG base) { return base == PT_STRING8 || base == PT_UNICODE; }
// Variable types get a value stream of their own and, in multi-valued form, one stream per element
// plus a stream of lengths.
bool IsVariable(ULONG base) { return IsText(base) || base == PT_BINARY; }

// Text up to its first terminator: a reader in C would stop there too.
std::string CutAtTerminator(std::string bytes, ULONG base) {
  // PT_STRING8 text stops at its first zero byte; a value with no zero byte is kept whole.
  if (base == PT_STRING8) {
    auto end = bytes.find('\0');
    if (end != std::string::npos) bytes.resize(end);
  } else if (base == PT_UNICODE) {
    // An odd trailing byte cannot form a UTF-16 unit and is dropped. The search then looks only at
    // aligned pairs, so "41 00 00 00" keeps "41 00", but "00 41 00 00" keeps all four bytes.
    bytes.resize(bytes.size() & ~size_t{1});
    for (size_t i = 0; i < bytes.size(); i += 2)
      if (!bytes[i] && !bytes[i + 1]) {
        bytes.resize(i);
        break;
      }
  }
  return bytes;
}

// This is the terminator that a .msg size counts: two zero bytes for PT_UNICODE, one for
// PT_STRING8 and none for every other type.
std::string Terminator(ULONG base) { return base == PT_UNICODE ? std::string(2, '\0') : base == PT_STRING8 ? std::string(1, '\0') : std::string(); }

// An entry whose value lives in a stream: its 8 value bytes are the stream size and then four zero
// bytes.
Entry MakeEntry(ULONG tag, uint32_t size) {
  Entry e{tag, kPropReadable | kPropWritable, {}};
  PutU32(e.value, size);
  PutU32(e.value, 0);
  return e;
}

}  // namespace

// The value 8 after the switch is reached only for a value outside the three enumerators.
size_t HeaderSize(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::kMessage: return 32;
    case ObjectKind::kEmbeddedMessage: return 24;
    case ObjectKind::kSubObject: return 8;
  }
  return 8;
}

// For example, tag 0x0037001F gives "__substg1.0_0037001F", and with index 1 it gives
// "__substg1.0_0037001F-00000001". A negative index names the property's own stream.
std::string ValueStreamName(ULONG tag, long index) {
  char name[40];
  if (index < 0) std::snprintf(name, sizeof name, "__substg1.0_%08X", tag);
  else std::snprintf(name, sizeof name, "__substg1.0_%08X-%08lX", tag, static_cast<unsigned long>(index));
  return name;
}

bool ParsePropertyStream(std::string_view bytes, ObjectKind kind, Counts& counts, std::vector<Entry>& entries,
                         std::string& problem) {
  size_t header = HeaderSize(kind);
  // Writers disagree on the header of embedded messages; the entry size
  // tells which one was used.
  if (kind != ObjectKind::kSubObject && bytes.size() >= 24 && (bytes.size() - header) % 16 != 0)
    header = header == 32 ? 24 : 32;
  // For example, a 72-byte message stream leaves 40 bytes after a 32-byte header. The 24-byte
  // header is then tried instead, which leaves 48 bytes, or three entries. This check rejects
  // sizes that fit neither header.
  if (bytes.size() < header || (bytes.size() - header) % 16 != 0) {
    problem = "property stream has a size that fits no header and entries";
    return false;
  }
  // Counts are reset first, so a sub-object leaves all four at zero. In the other kinds they sit
  // in bytes 8 to 23, after 8 reserved bytes.
  counts = {};
  if (kind != ObjectKind::kSubObject) {
    counts.nextRecipientId = GetU32(bytes, 8);
    counts.nextAttachmentId = GetU32(bytes, 12);
    counts.recipientCount = GetU32(bytes, 16);
    counts.attachmentCount = GetU32(bytes, 20);
  }
  entries.clear();
  // Each 16-byte entry is split into tag, flags and 8 value bytes, which are copied as they are.
  for (size_t at = header; at < bytes.size(); at += 16)
    entries.push_back({GetU32(bytes, at), GetU32(bytes, at + 4), std::string(bytes.substr(at + 8, 8))});
  return true;
}

// The header is 8 zero bytes, then the four counts for the two message kinds, then zero padding up
// to HeaderSize. A top-level message therefore gets 8 more zero bytes after the counts. Entries
// keep the order given.
std::string BuildPropertyStream(ObjectKind kind, const Counts& counts, const std::vector<Entry>& entries) {
  std::string out(8, '\0');
  if (kind != ObjectKind::kSubObject) {
    PutU32(out, counts.nextRecipientId);
    PutU32(out, counts.nextAttachmentId);
    PutU32(out, counts.recipientCount);
    PutU32(out, counts.attachmentCount);
  }
  out.resize(HeaderSize(kind), '\0');
  for (const Entry& e : entries) {
    PutU32(out, e.tag);
    PutU32(out, e.flags);
    std::string value = e.value;
    // Values shorter than 8 bytes are zero-padded and longer ones are cut, so every entry stays at
    // 16 bytes.
    value.resize(8, '\0');
    out += value;
  }
  return out;
}

bool EncodeValue(const StoredProp& prop, std::vector<Entry>& entries, StreamMap& streams) {
  ULONG type = PROP_TYPE(prop.tag);
  ULONG base = type & ~MV_FLAG;
  if (!(type & MV_FLAG)) {
    if (IsVariable(type) || type == PT_CLSID) {
      // Text sizes count the terminator the stream itself leaves out.
      uint32_t size = static_cast<uint32_t>(prop.bytes.size() + Terminator(type).size());
      entries.push_back(MakeEntry(prop.tag, size));
      // The stream holds the store bytes without a terminator, while the entry's size includes it.
      // PT_CLSID has no terminator, so its size is just the byte count.
      streams[ValueStreamName(prop.tag)] = prop.bytes;
      return true;
    }
    size_t n = FixedSize(type);
    // A FixedSize of zero rejects the type, PT_ERROR is refused, and a value of the wrong width is
    // rejected rather than padded.
    if (!n || type == PT_ERROR || prop.bytes.size() != n) return false;
    Entry e{prop.tag, kPropReadable | kPropWritable, prop.bytes};
    e.value.resize(8, '\0');
    entries.push_back(std::move(e));
    return true;
  }
  // The store encoding of a multi-valued property starts with a 32-bit element count.
  if (prop.bytes.size() < 4) return false;
  uint32_t count = GetU32(prop.bytes, 0);
  std::string_view rest(prop.bytes);
  rest.remove_prefix(4);
  if (!IsVariable(base)) {
    size_t n = FixedSize(base);
    // Fixed elements must fill exactly count times the element size. For example, three 4-byte
    // values need 12 bytes after the count, and 12 becomes the entry's size.
    if (!n || base == PT_ERROR || rest.size() != count * n) return false;
    entries.push_back(MakeEntry(prop.tag, static_cast<uint32_t>(rest.size())));
    streams[ValueStreamName(prop.tag)] = std::string(rest);
    return true;
  }
  std::string lengths;
  size_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // Each element is a 32-bit length followed by its bytes. Both checks compare against the space
    // that remains, so a length running past the end returns false.
    if (rest.size() - at < 4) return false;
    uint32_t n = GetU32(rest, at);
    at += 4;
    if (rest.size() - at < n) return false;
    std::string element(rest.substr(at, n));
    at += n;
    // Element streams, unlike single values, store the terminator, and the lengths stream records
    // sizes that include it. For example, a 2-byte PT_UNICODE element becomes a 4-byte stream with
    // length 4.
    element += Terminator(base);
    PutU32(lengths, static_cast<uint32_t>(element.size()));
    // Binary lengths take 8 bytes (the length, then four zero bytes), while text lengths take 4.
    if (base == PT_BINARY) PutU32(lengths, 0);
    streams[ValueStreamName(prop.tag, i)] = std::move(element);
  }
  // The entry's size is the size of the lengths stream, for example 8 bytes for two text elements.
  entries.push_back(MakeEntry(prop.tag, static_cast<uint32_t>(lengths.size())));
  streams[ValueStreamName(prop.tag)] = std::move(lengths);
  return true;
}

bool DecodeValue(const Entry& entry, const StreamSource& source, StoredProp& prop, std::string& problem) {
  ULONG type = PROP_TYPE(entry.tag);
  ULONG base = type & ~MV_FLAG;
  char tagText[16];
  // The tag in eight hex digits starts every problem text this function sets.
  std::snprintf(tagText, sizeof tagText, "%08X", entry.tag);
  auto fail = [&problem, &tagText](const char* why) {
    problem = std::string("property ") + tagText + ": " + why;
    return false;
  };
  // The output is reset first, so a failure leaves only the tag in `prop`.
  prop = {entry.tag, {}};
  if (!(type & MV_FLAG)) {
    if (IsVariable(type) || type == PT_CLSID) {
      std::string bytes;
      // Some writers leave out the stream of an empty value.
      if (!source(ValueStreamName(entry.tag), bytes) && GetU32(entry.value, 0) > Terminator(type).size())
        return fail("its value stream is missing");
      // A missing stream is accepted only when the entry's size is no larger than the terminator;
      // the bytes then stay empty. An empty PT_CLSID then fails on this size check.
      if (type == PT_CLSID && bytes.size() != 16) return fail("a GUID that is not 16 bytes");
      prop.bytes = CutAtTerminator(std::move(bytes), type);
      return true;
    }
    size_t n = FixedSize(type);
    // Values wider than 8 bytes cannot sit in an entry's value bytes.
    if (!n || n > 8) return fail("a type a property stream cannot hold");
    prop.bytes = entry.value.substr(0, n);
    // A boolean is one byte in the file; the byte after it is padding.
    if (type == PT_BOOLEAN) prop.bytes[1] = '\0';
    return true;
  }
  std::string data;
  if (!source(ValueStreamName(entry.tag), data)) return fail("its value stream is missing");
  if (!IsVariable(base)) {
    size_t n = FixedSize(base);
    // The element count is the stream size divided by the element size, and it is written ahead of
    // the elements as the store encoding expects.
    if (!n || base == PT_ERROR || data.size() % n) return fail("a stream that holds no whole number of values");
    PutU32(prop.bytes, static_cast<uint32_t>(data.size() / n));
    prop.bytes += data;
    return true;
  }
  // The step of the lengths stream is 8 bytes for binaries and 4 for text, matching what
  // EncodeValue writes.
  size_t step = base == PT_BINARY ? 8 : 4;
  if (data.size() % step) return fail("a length stream that holds no whole number of lengths");
  // The element count comes only from the size of the lengths stream; the lengths it holds are
  // never read. Each element's stored length is measured from its own stream after the terminator
  // is cut.
  uint32_t count = static_cast<uint32_t>(data.size() / step);
  PutU32(prop.bytes, count);
  for (uint32_t i = 0; i < count; ++i) {
    std::string element;
    if (!source(ValueStreamName(entry.tag, i), element)) return fail("a value stream of its elements is missing");
    element = CutAtTerminator(std::move(element), base);
    PutU32(prop.bytes, static_cast<uint32_t>(element.size()));
    prop.bytes += element;
  }
  return true;
}

}  // namespace mapi::msg
