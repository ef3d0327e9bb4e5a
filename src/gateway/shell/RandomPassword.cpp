// See RandomPassword.h.
#include "gateway/shell/RandomPassword.h"

#include <stdexcept>
#include <string_view>
#include <sys/random.h>

std::string RandomPassword(std::size_t length) {
  const std::string_view alphabet = kPasswordAlphabet;
  std::string password;
  while (password.size() < length) {
    unsigned char byte = 0;
    if (::getrandom(&byte, 1, 0) != 1) throw std::runtime_error("no random bytes for a password");
    // The alphabet has 32 letters: 256 is a multiple, so no letter is favoured.
    password += alphabet[byte % alphabet.size()];
  }
  return password;
}
