// Compressed RTF as published in [MS-OXRTFCP]: a 16-byte header (compressed
// size, raw size, "LZFu" or "MELA", CRC-32 of the compressed bytes) and an
// LZ77 stream over a 4,096-byte dictionary primed with a fixed RTF prefix.
#pragma once

#include <string>

#include "platform/mapi/MapiInterfaces.h"

namespace mapi {

// MAPI_E_CORRUPT_DATA with `problem` set for a short header, a wrong CRC, an
// unknown type or a stream that runs out before its end marker; never reads
// outside `compressed`.
HRESULT DecompressRtf(const std::string& compressed, std::string& rtf, std::string* problem = nullptr);
std::string CompressRtf(const std::string& rtf);
// Wraps "MELA" around the text: stored uncompressed.
std::string StoreRtfUncompressed(const std::string& rtf);
uint32_t RtfCrc(const uint8_t* data, size_t size);

constexpr ULONG STORE_UNCOMPRESSED_RTF = 0x00008000;

// Reading: a stream of the decompressed RTF of `compressed`. With
// MAPI_MODIFY: a stream to write RTF into; its Commit writes the compressed
// form into `compressed` and commits that.
HRESULT WrapCompressedRTFStream(IStream* compressed, ULONG flags, IStream** out);

}  // namespace mapi
