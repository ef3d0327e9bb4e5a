// How a dBase III field is declared and how a text value is laid into its
// fixed-width bytes. Values that do not fit are refused, never cut.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace import {

struct DbfFieldSpec {
  std::string name;  // 1..10 characters: A-Z, 0-9, '_', starting with a letter
  char type = 'C';   // 'C', 'N', 'D' or 'L'
  uint8_t length = 1;
  uint8_t decimals = 0;  // 'N' only
};

// Empty when the declaration is usable by the writer, else the reason.
std::string CheckFieldSpec(const DbfFieldSpec& spec);

// Lays `value` into spec.length bytes at `out` (the caller provides them).
// 'C': left-aligned, blank-padded, no zero bytes. 'N': a decimal number,
// right-aligned, given exactly `decimals` fraction digits (fewer are padded
// with zeros, more are refused). 'D': YYYYMMDD or empty. 'L': one of
// T F Y N ? (either case) or empty. Empty result on success, else the reason.
std::string EncodeFieldValue(const DbfFieldSpec& spec, std::string_view value, char* out);

}  // namespace import
