// TNEF streams arrive as winmail.dat parts: any bytes must decode, decode in
// part with the damage named, or be refused with a reason.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ScratchStore.h"
#include "platform/mapi/TnefProps.h"
#include "platform/mapi/TnefReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  mapi::IMessage* message = fuzzsupport::NewScratchMessage();
  std::string problem;
  mapi::HRESULT hr = mapi::DecodeTnef(bytes, message, problem);
  if ((mapi::FAILED(hr) || hr == mapi::MAPI_W_PARTIAL_COMPLETION) && problem.empty()) std::abort();
  message->Release();
  // The property lists alone, as an attribute's data.
  size_t at = 0;
  std::vector<mapi::tnef::Prop> props;
  problem.clear();
  if (!mapi::tnef::ReadPropList(bytes, at, props, problem) && problem.empty()) std::abort();
  if (at > size) std::abort();
  return 0;
}
