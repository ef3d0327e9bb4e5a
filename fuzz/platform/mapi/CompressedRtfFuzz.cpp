// Compressed RTF arrives inside mail attachments and .msg files: any bytes
// must decompress or fail cleanly, and whatever decompresses must survive our
// own compressor unchanged. The property-value reader of the store and the
// entry-id readers are fed the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/mapi/CompressedRtf.h"
#include "platform/mapi/EntryIds.h"
#include "platform/mapi/MapiMemory.h"
#include "platform/mapi/PropCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string rtf;
  if (mapi::SUCCEEDED(mapi::DecompressRtf(input, rtf))) {
    std::string again;
    if (mapi::FAILED(mapi::DecompressRtf(mapi::CompressRtf(rtf), again)) || again != rtf) std::abort();
  }
  mapi::OneOffAddress address;
  if (mapi::SUCCEEDED(mapi::ParseOneOff(data, static_cast<mapi::ULONG>(size), address))) {
    // An 8-bit id must come back byte for byte from its parts.
    if (!address.unicode) {
      mapi::ULONG idSize = 0;
      void* id = nullptr;
      mapi::ULONG flags = address.noRichInfo ? mapi::MAPI_SEND_NO_RICH_INFO : 0;
      if (mapi::FAILED(mapi::CreateOneOff(address.displayName, address.addressType, address.address, flags, &idSize, &id)))
        std::abort();
      bool same = idSize == size && std::memcmp(id, data, size) == 0;
      mapi::MAPIFreeBuffer(id);
      if (!same && (data[22] | data[23] << 8) == (address.noRichInfo ? 1 : 0)) std::abort();
    }
  }
  mapi::GUID guid{};
  std::string path;
  mapi::ParseStoreEntryId(data, static_cast<mapi::ULONG>(size), guid, path);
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
