// The client's message as a .msg file through the mail store's writer,
// without what a copy must not carry.
#include "transport/MessageToMsgFile.h"

#include "platform/mapi/MapiMemory.h"
#include "platform/mapi/MapiUtil.h"
#include "platform/mapi/MsgFile.h"
#include "platform/mapi/PropTags.h"
#include "trace/TraceLine.h"

namespace pelltrans {
namespace {

bool HasRtfBody(mapi::IMessage* message) {
  mapi::SPropValue* value = nullptr;
  const bool has = mapi::SUCCEEDED(mapi::HrGetOneProp(message, mapi::PR_RTF_COMPRESSED, &value));
  mapi::MAPIFreeBuffer(value);
  return has;
}

}  // namespace

mapi::HRESULT MessageToMsgFile(mapi::IMessage* message, std::string& file) {
  // Access rights always; the plain body and the RTF sync values only when
  // the RTF body carries the text; a message written as plain text keeps
  // its body, or the gateway would find nothing to print.
  static const std::vector<mapi::ULONG> kWithRtf = {0x0FF40003, 0x1000001E, 0x10070003, 0x10060003,
                                                    0x1008001E, 0x10100003, 0x10110003};
  static const std::vector<mapi::ULONG> kPlainOnly = {0x0FF40003};
  std::string problem;
  mapi::HRESULT hr = mapi::SaveMessageToMsgBytes(message, file, problem, HasRtfBody(message) ? kWithRtf : kPlainOnly);
  if (mapi::FAILED(hr)) {
    file.clear();
    TraceLine("MessageToMsgFile: %s", problem.c_str());
  }
  return hr;
}

}  // namespace pelltrans
