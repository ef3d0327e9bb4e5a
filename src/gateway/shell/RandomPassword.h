// Passwords the gateway makes for its owner (the first fax user's): random
// from the system, in letters and digits nobody confuses when copying.
#pragma once

#include <cstddef>
#include <string>

inline constexpr const char* kPasswordAlphabet = "abcdefghijkmnpqrstuvwxyz23456789";

// `length` characters of kPasswordAlphabet; throws std::runtime_error when
// the system has no randomness to give.
std::string RandomPassword(std::size_t length = 12);
