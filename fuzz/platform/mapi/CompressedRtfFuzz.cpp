// Compressed RTF arrives inside mail attachments and .msg files: any bytes
// must decompress or fail cleanly, and whatever decompresses must survive our
// own compressor unchanged. The property-value reader of the store is fed
// the same bytes as every value type.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/mapi/CompressedRtf.h"
#include "platform/mapi/MapiMemory.h"
#include "platform/mapi/PropCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string rtf;
  if (mapi::SUCCEEDED(mapi::DecompressRtf(input, rtf))) {
    std::string again;
    if (mapi::FAILED(mapi::DecompressRtf(mapi::CompressRtf(rtf), again)) || again != rtf) std::abort();
  }
  static const mapi::ULONG kTypes[] = {mapi::PT_I2, mapi::PT_LONG, mapi::PT_CLSID, mapi::PT_STRING8,
                                       mapi::PT_UNICODE, mapi::PT_BINARY, mapi::PT_MV_I2, mapi::PT_MV_STRING8,
                                       mapi::PT_MV_UNICODE, mapi::PT_MV_BINARY, mapi::PT_MV_CLSID};
  for (mapi::ULONG type : kTypes) {
    void* parent = nullptr;
    if (mapi::FAILED(mapi::MAPIAllocateBuffer(8, &parent))) return 0;
    mapi::SPropValue value{};
    if (mapi::SUCCEEDED(mapi::DecodeProp(mapi::PROP_TAG(type, 0x6000), input, parent, value))) {
      std::string bytes;
      if (!mapi::EncodeProp(value, bytes) || bytes != input) std::abort();
    }
    mapi::MAPIFreeBuffer(parent);
  }
  return 0;
}
