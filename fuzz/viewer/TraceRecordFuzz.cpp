// Trace records arrive as datagrams from any local process: a record shorter
// than its type gives nothing, and the text never reaches past the record
// nor holds a NUL.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "viewer/TraceReceiver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto text = TraceReceiver::DecodeRecord(reinterpret_cast<const char*>(data), size);
  if (size < sizeof(uint32_t)) {
    if (text) std::abort();
    return 0;
  }
  if (!text || text->size() > size - sizeof(uint32_t)) std::abort();
  if (text->find('\0') != std::string::npos) std::abort();
  if (std::memcmp(text->data(), data + sizeof(uint32_t), text->size()) != 0) std::abort();
  return 0;
}
