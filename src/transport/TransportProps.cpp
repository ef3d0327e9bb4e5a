// The defaults match the gateway's own: its SMTP port and its local mailbox.
#include "transport/TransportProps.h"

#include <cstring>

#include "gateway/shell/GatewayIdentity.h"
#include "transport/TransportGlobals.h"

namespace pelltrans {
namespace {

// A count followed by the six tags: the shape TransportPropTags hands out as an SPropTagArray. The
// order here fixes the order of every GetProps result and of StoreSettings.
struct TagList {
  mapi::ULONG cValues = kPropCount;
  mapi::ULONG tags[kPropCount] = {PR_PELL_SERVER,   PR_PELL_USER,          PR_PELL_PORT,
                                  PR_PELL_PASSWORD, PR_PELL_REPLY_ADDRESS, PR_PELL_FAX_MAILBOX};
};

// Cuts spaces, tabs, CR and LF at both ends, so "  fax@gw " becomes "fax@gw"; text made only of
// blanks becomes empty.
std::string Trim(const std::string& text) {
  const char* space = " \t\r\n";
  size_t first = text.find_first_not_of(space);
  return first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

const mapi::SPropTagArray* TransportPropTags() {
  static const TagList list;
  return reinterpret_cast<const mapi::SPropTagArray*>(&list);
}

TransportSettings SettingsFromProps(const mapi::SPropValue* values, mapi::ULONG count) {
  TransportSettings s;
  for (mapi::ULONG i = 0; values && i < count; ++i) {
    const mapi::SPropValue& v = values[i];
    // The port is matched by its full tag, so an error value for it, which carries another tag,
    // leaves the port at 0.
    if (v.ulPropTag == PR_PELL_PORT) {
      s.port = v.Value.ul;
      continue;
    }
    // Values of another type, or with a null text pointer, are skipped and leave that field empty.
    if (mapi::PROP_TYPE(v.ulPropTag) != mapi::PT_STRING8 || !v.Value.lpszA) continue;
    std::string text = v.Value.lpszA;
    switch (v.ulPropTag) {
      case PR_PELL_SERVER: s.server = text; break;
      case PR_PELL_USER: s.user = text; break;
      case PR_PELL_PASSWORD: s.password = text; break;
      case PR_PELL_REPLY_ADDRESS: s.replyAddress = text; break;
      case PR_PELL_FAX_MAILBOX: s.faxMailbox = text; break;
      default: break;
    }
  }
  return s;
}

TransportSettings WithDefaults(TransportSettings s) {
  if (s.server.empty()) s.server = "localhost";
  if (s.user.empty()) s.user = kDefaultUser;
  if (s.port == 0) s.port = kDefaultPort;
  if (s.replyAddress.empty()) s.replyAddress = gateway::kGatewayMailbox;
  // Trimmed before the test, so a mailbox of blanks only also takes the default.
  s.faxMailbox = Trim(s.faxMailbox);
  if (s.faxMailbox.empty()) s.faxMailbox = gateway::kGatewayMailbox;
  return s;
}

mapi::HRESULT StoreSettings(const TransportSettings& settings, mapi::SPropValue* values, void* parent) {
  const std::string* texts[kPropCount] = {&settings.server,   nullptr, nullptr, &settings.password,
                                          &settings.replyAddress, &settings.faxMailbox};
  texts[1] = &settings.user;
  const mapi::SPropTagArray* tags = TransportPropTags();
  for (int i = 0; i < kPropCount; ++i) {
    values[i].ulPropTag = tags->aulPropTag[i];
    // The port, the one entry whose texts slot is null, is stored by value without any allocation.
    if (tags->aulPropTag[i] == PR_PELL_PORT) {
      values[i].Value.ul = settings.port;
      continue;
    }
    void* copy = nullptr;
    // The size counts the terminating null: "localhost" needs 10 bytes.
    const mapi::ULONG size = static_cast<mapi::ULONG>(texts[i]->size() + 1);
    // Chained to `parent`, the copy is freed with it. If that fails, a separate buffer is taken.
    // If both fail, the call ends with some entries already filled.
    if (mapi::FAILED(AllocateMore()(size, parent, &copy)))
      if (mapi::HRESULT hr = AllocateBuffer()(size, &copy); mapi::FAILED(hr)) return hr;
    std::memcpy(copy, texts[i]->c_str(), size);
    values[i].Value.lpszA = static_cast<char*>(copy);
  }
  return mapi::S_OK;
}

}  // namespace pelltrans
