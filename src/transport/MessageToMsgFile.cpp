// The client's message as a .msg file through the mail store's writer,
// without what a copy must not carry.
#include "transport/MessageToMsgFile.h"

#include "platform/mapi/MsgFile.h"
#include "trace/TraceLine.h"

namespace pelltrans {

mapi::HRESULT MessageToMsgFile(mapi::IMessage* message, std::string& file) {
  // Access rights, the plain body (the RTF body carries the text) and the
  // RTF sync values of the original message.
  static const std::vector<mapi::ULONG> kLeaveOut = {0x0FF40003, 0x1000001E, 0x10070003, 0x10060003,
                                                     0x1008001E, 0x10100003, 0x10110003};
  std::string problem;
  mapi::HRESULT hr = mapi::SaveMessageToMsgBytes(message, file, problem, kLeaveOut);
  if (mapi::FAILED(hr)) {
    file.clear();
    TraceLine("MessageToMsgFile: %s", problem.c_str());
  }
  return hr;
}

}  // namespace pelltrans
