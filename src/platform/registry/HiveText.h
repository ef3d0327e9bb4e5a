// The text form of a hive file: human-editable, Wine-style.
//
//   PELLGATE REGISTRY Version 1
//   [Software\\Harlund\\Pellgate]
//   "CityCode"="40"
//   "FaxSpoolTime"=dword:0000000a
//   "Extensions"=str(7):".doc:Word - %s\0.pdf:\0"
//   "Recipients"=hex:1f,a0,...,\    (continued on the next line)
//     3c,00
//   @="default value"
//
// Strings escape \\ \" \n \r \t \0 and every other byte outside printable
// ASCII as \xHH, so values with any bytes (Windows-1252 text, NUL) survive.
// hex(N): carries any other type; long hex lines continue after a '\'.
// Lines starting with ';' or '#' are comments.
#pragma once

#include <string>

#include "platform/registry/HiveData.h"

namespace reg {

constexpr const char* kHiveHeader = "PELLGATE REGISTRY Version 1";

struct ParseError {
  int line = 0;
  std::string message;
};

// True and `hive` filled, or false with the first error and `hive` untouched.
bool ParseHiveText(const std::string& text, HiveData& hive, ParseError& error);

std::string FormatHiveText(const HiveData& hive);

// One value as its line in the file ("name"=data), shared with pellreg.
std::string FormatValueLine(const Value& value);

}  // namespace reg
