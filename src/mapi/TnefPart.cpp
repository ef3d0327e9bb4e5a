// See TnefPart.h.
#include "mapi/TnefPart.h"

#include "mail/CMimePart.h"
#include "mapi/CMAPIException.h"
#include "platform/mapi/TnefReader.h"
#include "platform/sys/TempNames.h"

std::string DecodeTnefPart(CMimePart& part, mapi::IMessage* message, const std::string& temporaryDirectory) {
  // The unique file is made before decoding; an empty name means it could not be made, reported as
  // a disk error.
  std::string name = sys::CreateUniqueFile(temporaryDirectory, "tnef", ".tmp");
  if (name.empty()) throw CMAPIException(nullptr, mapi::MAPI_E_DISK_ERROR, "no temporary file for the TNEF part");
  part.filename = name;
  std::string problem;
  mapi::HRESULT hr = mapi::DecodeTnef(part.body.View(), message, problem);
  if (mapi::FAILED(hr)) throw CMAPIException(nullptr, hr, problem);
  // Partial completion still succeeds, so the decoder's problem text is returned instead of
  // thrown.
  return hr == mapi::MAPI_W_PARTIAL_COMPLETION ? problem : std::string();
}
