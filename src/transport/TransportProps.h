// The transport's six profile properties, always read and written together
// in this order, with the defaults shown for empty values.
#pragma once

#include <cstdint>
#include <string>

#include "platform/mapi/MapiSpi.h"

namespace pelltrans {

constexpr mapi::ULONG PR_PELL_SERVER = 0x6600001E;
constexpr mapi::ULONG PR_PELL_USER = 0x6601001E;
constexpr mapi::ULONG PR_PELL_PORT = 0x66020003;
constexpr mapi::ULONG PR_PELL_PASSWORD = 0x6603001E;
constexpr mapi::ULONG PR_PELL_REPLY_ADDRESS = 0x6604001E;
constexpr mapi::ULONG PR_PELL_FAX_MAILBOX = 0x6605001E;
constexpr int kPropCount = 6;

// The tag list (count 6, in the order above), static storage.
const mapi::SPropTagArray* TransportPropTags();

constexpr uint16_t kDefaultPort = 20025;
constexpr const char* kDefaultUser = "localuser";
constexpr const char* kProviderDisplay = "VELKOR Transport";

// What the transport works with, taken from the six properties.
struct TransportSettings {
  std::string server;
  std::string user;
  uint32_t port = 0;
  std::string password;
  std::string replyAddress;
  std::string faxMailbox;
};

// The values from a GetProps result of TransportPropTags(); missing or
// error values are left empty (0 for the port).
TransportSettings SettingsFromProps(const mapi::SPropValue* values, mapi::ULONG count);
// Each empty value replaced by its default (the loopback host, "localuser",
// 20025, the gateway's mailbox addresses); the fax mailbox address trimmed.
TransportSettings WithDefaults(TransportSettings settings);
// Fills `values` (kPropCount entries) with `settings`; texts are allocated
// more on `parent` with `allocateMore`, or with `allocateBuffer` when that fails.
mapi::HRESULT StoreSettings(const TransportSettings& settings, mapi::SPropValue* values, void* parent);

}  // namespace pelltrans
