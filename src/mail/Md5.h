// MD5 (RFC 1321), HMAC-MD5 (RFC 2104) and lower-case hex, as CRAM-MD5 needs
// them. Not for anything that needs collision resistance.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using Md5Digest = std::array<uint8_t, 16>;

Md5Digest Md5(const void* data, std::size_t length);
Md5Digest Md5(std::string_view data);

// HMAC-MD5 with 64-byte blocks; a key longer than 64 bytes is replaced by its MD5.
Md5Digest HmacMd5(std::string_view message, std::string_view key);

// Two lower-case hex digits per byte.
std::string HexLower(const uint8_t* bytes, std::size_t n);
std::string HexLower(const Md5Digest& digest);
