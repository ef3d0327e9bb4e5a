// Parse must take any bytes without crashing, reading past its input or
// recursing without bound, in both programs' variants; composing the result
// must not crash either.
#include <cstdint>
#include <string_view>

#include "mail/CMailMessage.h"
#include "mail/MailVariant.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (MailVariant variant : {MailVariant::Gateway, MailVariant::Transport}) {
    ScopedMailVariant scoped(variant);
    CMailMessage message;
    message.Parse(text);
    (void)message.Compose();
  }
  return 0;
}
