// Property values rendered as text, number or a small variant that stands in
// for the OLE VARIANT the original converts through.
#pragma once

#include <cstdint>
#include <string>

#include "platform/mapi/MapiTypes.h"

struct MapiVariant {
  enum class Type { kEmpty, kI4, kR4, kR8, kCurrency, kDate, kBool, kString };
  Type type = Type::kEmpty;
  int32_t i4 = 0;
  double real = 0;       // kR4, kR8, kDate (days since 1899-12-30)
  int64_t currency = 0;  // in 1/10000
  bool boolean = false;
  std::string text;

  // The variant changed to text: numbers as printf would, dates as
  // "YYYY-MM-DD HH:MM:SS", booleans "True"/"False", empty as "".
  std::string ToText() const;
};

MapiVariant PropToVariant(const mapi::SPropValue* value);
std::string PropToText(const mapi::SPropValue* value);
double PropToNumber(const mapi::SPropValue* value);
// Two upper-case hex digits per byte.
std::string BinToHex(const uint8_t* bytes, size_t size);
