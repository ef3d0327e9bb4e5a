// See EntryIds.h for the layouts; every reader checks the whole length.
#include "platform/mapi/EntryIds.h"

#include <cstring>

#include "platform/mapi/MapiGuids.h"
#include "platform/mapi/MapiMemory.h"
#include "platform/mapi/PropCodec.h"

namespace mapi {

const MAPIUID MUID_PELL_STORE = {0x9F1C3A52, 0x6B0E, 0x4D21, {0x8E, 0x54, 0x50, 0x45, 0x4C, 0x4C, 0x4D, 0x53}};

namespace {

constexpr uint32_t kStoreIdVersion = 1;

// PutLe and GetLe handle little-endian values of `bytes` bytes, as used by every id layout here.
void PutLe(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

uint64_t GetLe(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

// Checks for 4 zero flag bytes followed by the 16-byte provider UID; the size < 20 test keeps both
// reads inside the buffer.
bool HasPrefix(const uint8_t* p, ULONG size, const MAPIUID& provider) {
  if (size < 20 || GetLe(p, 4) != 0) return false;
  return std::memcmp(p + 4, GuidBytes(provider).data(), 16) == 0;
}

// Reads a terminated 8-bit or UTF-16LE text starting at `at`.
bool ReadText(const uint8_t* p, ULONG size, ULONG& at, bool wide, std::string& out) {
  // `at` must not exceed `size`. Narrow text ends at the first zero byte inside the buffer, and
  // `at` moves past that zero.
  if (!wide) {
    const void* end = std::memchr(p + at, 0, size - at);
    if (!end) return false;
    ULONG n = static_cast<ULONG>(static_cast<const uint8_t*>(end) - (p + at));
    out.assign(reinterpret_cast<const char*>(p + at), n);
    at += n + 1;
    return true;
  }
  std::u16string text;
  while (true) {
    // Wide text is read in 2-byte units, so an odd trailing byte or a missing zero unit fails.
    if (size - at < 2) return false;
    auto c = static_cast<char16_t>(p[at] | p[at + 1] << 8);
    at += 2;
    if (!c) break;
    text.push_back(c);
  }
  out = Utf16ToUtf8(text);
  return true;
}

}  // namespace

// 32 bytes: 4 zero flag bytes, the store GUID, the 4-byte object type and the 8-byte id.
// ParseObjectEntryId accepts only this exact size.
std::string MakeObjectEntryId(const GUID& store, ULONG objectType, int64_t id) {
  std::string out(4, '\0');
  out += GuidBytes(store);
  PutLe(out, objectType, 4);
  PutLe(out, static_cast<uint64_t>(id), 8);
  return out;
}

bool ParseObjectEntryId(const void* bytes, ULONG size, GUID& store, ULONG& objectType, int64_t& id) {
  auto* p = static_cast<const uint8_t*>(bytes);
  if (!p || size != 32 || GetLe(p, 4) != 0) return false;
  store = GuidFromBytes(p + 4);
  objectType = static_cast<ULONG>(GetLe(p + 20, 4));
  id = static_cast<int64_t>(GetLe(p + 24, 8));
  return true;
}

// A 40-byte fixed part, then the path and a zero byte, so the path "a.db" gives 45 bytes.
std::string MakeStoreEntryId(const GUID& store, const std::string& path) {
  std::string out(4, '\0');
  out += GuidBytes(MUID_PELL_STORE);
  PutLe(out, kStoreIdVersion, 4);
  out += GuidBytes(store);
  out += path;
  out.push_back('\0');
  return out;
}

bool ParseStoreEntryId(const void* bytes, ULONG size, GUID& store, std::string& path) {
  auto* p = static_cast<const uint8_t*>(bytes);
  // At least 41 bytes guarantees a byte for the terminator after the fixed part, and the version
  // must be kStoreIdVersion.
  if (!p || size < 41 || !HasPrefix(p, size, MUID_PELL_STORE) || GetLe(p + 20, 4) != kStoreIdVersion) return false;
  store = GuidFromBytes(p + 24);
  ULONG at = 40;
  // The path's terminator must be the last byte and the path must be non-empty, so trailing bytes
  // fail.
  return ReadText(p, size, at, false, path) && at == size && !path.empty();
}

// Neither output is written unless the buffer is allocated and filled.
HRESULT CreateOneOff(const std::string& displayName, const std::string& addressType, const std::string& address,
                     ULONG flags, ULONG* size, void** entryId) {
  if (!size || !entryId) return MAPI_E_INVALID_PARAMETER;
  bool wide = flags & MAPI_UNICODE;
  uint16_t oneOffFlags = static_cast<uint16_t>((wide ? MAPI_ONE_OFF_UNICODE : 0) |
                                               ((flags & MAPI_SEND_NO_RICH_INFO) ? MAPI_ONE_OFF_NO_RICH_INFO : 0));
  std::string out(4, '\0');
  out += GuidBytes(MUID_ONE_OFF);
  // The version is always 0, the only one ParseOneOff accepts.
  PutLe(out, 0, 2);  // version
  PutLe(out, oneOffFlags, 2);
  for (const std::string* text : {&displayName, &addressType, &address}) {
    if (wide) {
      // The UTF-8 text is converted to UTF-16 code units, each written little-endian, followed by
      // a 2-byte zero.
      for (char16_t c : Utf8ToUtf16(*text)) PutLe(out, c, 2);
      PutLe(out, 0, 2);
    } else {
      out += *text;
      out.push_back('\0');
    }
  }
  void* block = nullptr;
  HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>(out.size()), &block);
  if (FAILED(hr)) return hr;
  std::memcpy(block, out.data(), out.size());
  *size = static_cast<ULONG>(out.size());
  *entryId = block;
  return S_OK;
}

HRESULT ParseOneOff(const void* bytes, ULONG size, OneOffAddress& out) {
  auto* p = static_cast<const uint8_t*>(bytes);
  // The fixed part is 24 bytes: flags, MUID_ONE_OFF, version and the one-off flags.
  if (!p || size < 24 || !HasPrefix(p, size, MUID_ONE_OFF) || GetLe(p + 20, 2) != 0) return MAPI_E_INVALID_ENTRYID;
  auto flags = static_cast<uint16_t>(GetLe(p + 22, 2));
  out.unicode = flags & MAPI_ONE_OFF_UNICODE;
  out.noRichInfo = flags & MAPI_ONE_OFF_NO_RICH_INFO;
  ULONG at = 24;
  // The three texts must fill the id exactly; the flag read above decides whether they are read as
  // 8-bit or UTF-16.
  if (!ReadText(p, size, at, out.unicode, out.displayName) || !ReadText(p, size, at, out.unicode, out.addressType) ||
      !ReadText(p, size, at, out.unicode, out.address) || at != size)
    return MAPI_E_INVALID_ENTRYID;
  return S_OK;
}

}  // namespace mapi
