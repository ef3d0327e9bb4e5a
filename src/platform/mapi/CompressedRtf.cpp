// Decompression follows [MS-OXRTFCP] 2.2 step by step; the compressor is a
// greedy LZ77 over hash candidates, checked against the dictionary itself.
#include "platform/mapi/CompressedRtf.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/mapi/MemoryStream.h"

namespace mapi {
namespace {

constexpr uint32_t kTypeCompressed = 0x75465A4C;    // "LZFu"
constexpr uint32_t kTypeUncompressed = 0x414C454D;  // "MELA"
// Reference offsets are 12 bits, so they address 4096 positions.
constexpr size_t kDictionarySize = 4096;
// The 4-bit length field stores the length minus 2, so 15 + 2 = 17 is the longest reference.
constexpr size_t kMaxMatch = 17;
constexpr char kPrebuffer[] =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern \\fscript "
    "\\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n\\par "
    "\\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
constexpr size_t kPrebufferSize = sizeof(kPrebuffer) - 1;  // 207
static_assert(kPrebufferSize == 207);

// p[3] is widened before the shift by 24 so its top bit cannot overflow a signed int.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

void PutLe32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// Table for the reflected CRC-32 polynomial 0xEDB88320.
std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

// `compSize` must count the 12 header bytes after itself plus the body, as CompressRtf passes it.
std::string Header(uint32_t compSize, uint32_t rawSize, uint32_t type, uint32_t crc) {
  std::string out;
  PutLe32(out, compSize);
  PutLe32(out, rawSize);
  PutLe32(out, type);
  PutLe32(out, crc);
  return out;
}

}  // namespace

// CRC-32 with the usual table but starting at 0 and without the final
// inversion, as the format defines it.
uint32_t RtfCrc(const uint8_t* data, size_t size) {
  // Built once, on the first call.
  static const std::array<uint32_t, 256> table = MakeCrcTable();
  uint32_t crc = 0;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

HRESULT DecompressRtf(const std::string& compressed, std::string& rtf, std::string* problem) {
  auto fail = [problem](const char* why) {
    if (problem) *problem = why;
    return MAPI_E_CORRUPT_DATA;
  };
  rtf.clear();
  if (compressed.size() < 16) return fail("compressed RTF shorter than its header");
  auto* p = reinterpret_cast<const uint8_t*>(compressed.data());
  uint32_t compSize = Le32(p);
  uint32_t rawSize = Le32(p + 4);
  uint32_t type = Le32(p + 8);
  uint32_t crc = Le32(p + 12);
  // compSize counts the raw size, type and CRC fields (12 bytes) plus the body that follows the
  // 16-byte header. The compSize < 12 test prevents an unsigned wrap. For example, with 100 input
  // bytes a compSize of 90 gives a 78-byte body, and any later bytes are ignored.
  if (compSize < 12 || compSize - 12 > compressed.size() - 16) return fail("compressed RTF size exceeds the data");
  const uint8_t* in = p + 16;
  size_t inSize = compSize - 12;
  // For this type the CRC is not checked, and body bytes past rawSize are dropped.
  if (type == kTypeUncompressed) {
    if (rawSize > inSize) return fail("uncompressed RTF shorter than its raw size");
    rtf.assign(reinterpret_cast<const char*>(in), rawSize);
    return S_OK;
  }
  if (type != kTypeCompressed) return fail("unknown compressed RTF type");
  // The CRC covers only the body, the same range CompressRtf computes it over.
  if (RtfCrc(in, inSize) != crc) return fail("compressed RTF CRC mismatch");
  std::array<uint8_t, kDictionarySize> dict{};
  // Both sides prime the dictionary with the same 207 bytes and start writing at position 207.
  std::memcpy(dict.data(), kPrebuffer, kPrebufferSize);
  size_t writePos = kPrebufferSize;
  // A reference yields at most 17 bytes from 2: a larger raw size is a lie
  // that must not make us allocate for it.
  rtf.reserve(std::min<size_t>(rawSize, inSize * 9));
  size_t at = 0;
  while (at < inSize) {
    // Control bits are read from least significant to most significant: a clear bit is one literal
    // byte and a set bit is a two-byte reference.
    uint8_t control = in[at++];
    for (int bit = 0; bit < 8; ++bit) {
      // Checked before each item, so input that ends before the end marker fails even when its
      // last control byte has unused bits.
      if (at >= inSize) return fail("compressed RTF ends without its end marker");
      if (!(control & (1 << bit))) {
        uint8_t c = in[at++];
        rtf.push_back(static_cast<char>(c));
        dict[writePos] = c;
        writePos = (writePos + 1) % kDictionarySize;
        continue;
      }
      if (inSize - at < 2) return fail("compressed RTF reference cut short");
      // References are big-endian, with the top 12 bits as the offset and the low 4 bits as the
      // length minus 2: bytes 0x12 0x34 give offset 0x123 and length 6.
      unsigned ref = in[at] << 8 | in[at + 1];
      at += 2;
      size_t offset = ref >> 4;
      size_t length = (ref & 0xF) + 2;
      // The end marker is a reference to the current write position; its length nibble is ignored.
      if (offset == writePos) {
        // End marker: the raw size must agree or the data is not what was stored.
        if (rtf.size() != rawSize) return fail("compressed RTF raw size mismatch");
        return S_OK;
      }
      // Copies one byte at a time, storing each before reading the next, so a reference whose
      // range reaches writePos repeats bytes it has just produced.
      for (size_t k = 0; k < length; ++k) {
        uint8_t c = dict[(offset + k) % kDictionarySize];
        rtf.push_back(static_cast<char>(c));
        dict[writePos] = c;
        writePos = (writePos + 1) % kDictionarySize;
      }
    }
  }
  // Reached when the input ends exactly at a control-byte boundary without an end marker.
  return fail("compressed RTF ends without its end marker");
}

std::string CompressRtf(const std::string& rtf) {
  std::array<uint8_t, kDictionarySize> dict{};
  std::memcpy(dict.data(), kPrebuffer, kPrebufferSize);
  size_t writePos = kPrebufferSize;
  size_t filled = kPrebufferSize;
  // Candidate positions per 3-byte hash; checked against the dictionary.
  constexpr size_t kWays = 8;
  // One bucket per 12-bit hash, each holding up to 8 recent dictionary positions; int16 is enough
  // because positions are below 4096, and -1 marks an empty slot.
  std::vector<std::array<int16_t, kWays>> buckets(4096);
  for (auto& b : buckets) b.fill(-1);
  // ways[h] counts insertions into bucket h and picks its slot in turn. The 8-bit counter wraps at
  // 256, a multiple of 8, so the rotation continues without a break.
  std::vector<uint8_t> ways(4096, 0);
  auto hashAt = [&dict](size_t pos) {
    unsigned a = dict[pos], b = dict[(pos + 1) % kDictionarySize], c = dict[(pos + 2) % kDictionarySize];
    return ((a << 4) ^ (b << 2) ^ c ^ (a >> 3)) & 0xFFF;
  };
  auto remember = [&](size_t pos) {
    unsigned h = hashAt(pos);
    buckets[h][ways[h]++ % kWays] = static_cast<int16_t>(pos);
  };
  // Seeds positions 0 to 204, the last ones whose three bytes all lie in the prebuffer; `put`
  // remembers positions from 205 on.
  for (size_t pos = 0; pos + 2 < kPrebufferSize; ++pos) remember(pos);
  auto put = [&](uint8_t c) {
    dict[writePos] = c;
    // The sequence starting two bytes back is now complete.
    if (filled >= 2) remember((writePos + kDictionarySize - 2) % kDictionarySize);
    writePos = (writePos + 1) % kDictionarySize;
    if (filled < kDictionarySize) ++filled;
  };

  std::string body;
  size_t i = 0;
  const auto* in = reinterpret_cast<const uint8_t*>(rtf.data());
  bool ended = false;
  // Each pass reserves a control byte, emits up to eight items and then patches the control byte's
  // bits in.
  while (!ended) {
    size_t controlAt = body.size();
    body.push_back(0);
    uint8_t control = 0;
    for (int bit = 0; bit < 8; ++bit) {
      // The end marker is a reference with offset writePos and length nibble 0. If the previous
      // pass used all eight bits, the next pass emits a control byte holding only the marker.
      if (i >= rtf.size()) {
        control |= static_cast<uint8_t>(1 << bit);
        unsigned ref = static_cast<unsigned>(writePos << 4);
        body.push_back(static_cast<char>(ref >> 8));
        body.push_back(static_cast<char>(ref & 0xFF));
        ended = true;
        break;
      }
      size_t bestLen = 0, bestOff = 0;
      // Matching needs at least two input bytes left, so a single final byte is always a literal.
      if (rtf.size() - i >= 2) {
        uint8_t probe[3] = {in[i], in[i + 1], static_cast<uint8_t>(i + 2 < rtf.size() ? in[i + 2] : 0)};
        unsigned h = ((probe[0] << 4) ^ (probe[1] << 2) ^ probe[2] ^ (probe[0] >> 3)) & 0xFFF;
        for (int16_t cand : buckets[h]) {
          if (cand < 0) continue;
          size_t off = static_cast<size_t>(cand);
          // A reference to writePos would be read as the end marker. Until the dictionary has
          // filled, positions never written are skipped.
          if (off == writePos || (filled < kDictionarySize && off >= filled)) continue;
          size_t len = 0;
          // A match stops before writePos because this dictionary is not updated while matching,
          // whereas the decoder would be reading bytes it had just written. It also stops at 17
          // bytes and at the end of the input.
          while (len < kMaxMatch && i + len < rtf.size() && (off + len) % kDictionarySize != writePos &&
                 (filled == kDictionarySize || (off + len) < filled) && dict[(off + len) % kDictionarySize] == in[i + len])
            ++len;
          // Only a strictly longer match replaces the best one, so among equal lengths the first
          // candidate wins.
          if (len > bestLen) {
            bestLen = len;
            bestOff = off;
          }
        }
      }
      // A reference costs two bytes, so only matches of 2 or more are used. `put` feeds the
      // matched bytes into the dictionary exactly as the decoder will.
      if (bestLen >= 2) {
        control |= static_cast<uint8_t>(1 << bit);
        unsigned ref = static_cast<unsigned>(bestOff << 4 | (bestLen - 2));
        body.push_back(static_cast<char>(ref >> 8));
        body.push_back(static_cast<char>(ref & 0xFF));
        for (size_t k = 0; k < bestLen; ++k) put(in[i + k]);
        i += bestLen;
      } else {
        body.push_back(static_cast<char>(in[i]));
        put(in[i]);
        ++i;
      }
    }
    body[controlAt] = static_cast<char>(control);
  }
  uint32_t crc = RtfCrc(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  return Header(static_cast<uint32_t>(body.size() + 12), static_cast<uint32_t>(rtf.size()), kTypeCompressed, crc) + body;
}

// The CRC stays 0, and DecompressRtf does not check it for this type.
std::string StoreRtfUncompressed(const std::string& rtf) {
  return Header(static_cast<uint32_t>(rtf.size() + 12), static_cast<uint32_t>(rtf.size()), kTypeUncompressed, 0) + rtf;
}

HRESULT WrapCompressedRTFStream(IStream* compressed, ULONG flags, IStream** out) {
  if (!compressed || !out) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  if (flags & MAPI_MODIFY) {
    // This AddRef is released by the shared_ptr's deleter once the last copy of the callback is
    // gone.
    compressed->AddRef();
    std::shared_ptr<IStream> target(compressed, [](IStream* s) { s->Release(); });
    bool uncompressed = flags & STORE_UNCOMPRESSED_RTF;
    *out = new MemoryStream(std::string(), [target, uncompressed](const std::string& rtf) -> HRESULT {
      std::string bytes = uncompressed ? StoreRtfUncompressed(rtf) : CompressRtf(rtf);
      // Truncates and rewinds first, so a new form shorter than the old one leaves none of the old
      // bytes behind.
      if (HRESULT hr = target->SetSize(0); FAILED(hr)) return hr;
      if (HRESULT hr = target->Seek(0, STREAM_SEEK_SET, nullptr); FAILED(hr)) return hr;
      ULONG written = 0;
      if (HRESULT hr = target->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written); FAILED(hr)) return hr;
      // A short write is reported as STG_E_MEDIUMFULL.
      if (written != bytes.size()) return STG_E_MEDIUMFULL;
      return target->Commit(0);
    });
    return S_OK;
  }
  // Read mode reads `compressed` in 64 KiB chunks until Read returns no bytes, then decompresses
  // everything at once.
  std::string bytes;
  char buffer[65536];
  while (true) {
    ULONG read = 0;
    if (HRESULT hr = compressed->Read(buffer, sizeof buffer, &read); FAILED(hr)) return hr;
    if (!read) break;
    bytes.append(buffer, read);
  }
  std::string rtf;
  // If decompression fails, its error is returned and *out stays nullptr.
  if (HRESULT hr = DecompressRtf(bytes, rtf); FAILED(hr)) return hr;
  *out = new MemoryStream(std::move(rtf), nullptr);
  return S_OK;
}

}  // namespace mapi
