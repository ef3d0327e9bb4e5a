// Field declarations and value encoding for the dBase III writer.
#include "gateway/import/DbfFieldSpec.h"

#include <cstring>

namespace import {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The checks run before any byte is written, so a refused value leaves `out` untouched.
std::string EncodeCharacter(const DbfFieldSpec& spec, std::string_view value, char* out) {
  if (value.size() > spec.length)
    return "value of " + std::to_string(value.size()) + " bytes is longer than field " + spec.name +
           " (" + std::to_string(spec.length) + ")";
  if (value.find('\0') != std::string_view::npos) return "zero byte in field " + spec.name;
  // Blank padding: "AB" in a 5-byte field becomes "AB   ".
  std::memset(out, ' ', spec.length);
  std::memcpy(out, value.data(), value.size());
  return "";
}

std::string EncodeNumeric(const DbfFieldSpec& spec, std::string_view value, char* out) {
  // The field is blanked first, so an empty value is stored as all blanks, and so is a value
  // refused below.
  std::memset(out, ' ', spec.length);
  if (value.empty()) return "";
  std::string_view rest = value;
  std::string text;
  // A '+' sign is dropped and a '-' is kept in front of the digits.
  if (rest.front() == '-' || rest.front() == '+') {
    if (rest.front() == '-') text.push_back('-');
    rest.remove_prefix(1);
  }
  const auto dot = rest.find('.');
  const std::string_view whole = rest.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? "" : rest.substr(dot + 1);
  auto allDigits = [](std::string_view s) {
    for (char c : s)
      if (!IsDigit(c)) return false;
    return true;
  };
  // At least one digit is needed before the point, so ".5" is refused while "3." is accepted with
  // an empty fraction.
  if (whole.empty() || !allDigits(whole) || !allDigits(fraction))
    return "not a number for field " + spec.name + ": " + std::string(value);
  if (fraction.size() > spec.decimals)
    return "more than " + std::to_string(spec.decimals) + " decimals for field " + spec.name + ": " +
           std::string(value);
  text.append(whole);
  if (spec.decimals > 0) {
    text.push_back('.');
    text.append(fraction);
    // Example: length 8 with 2 decimals turns "-3.5" into "-3.50", which is laid down as "
    // -3.50". With 0 decimals no point is written, so "3." becomes "3".
    text.append(spec.decimals - fraction.size(), '0');
  }
  if (text.size() > spec.length)
    return "number too wide for field " + spec.name + ": " + std::string(value);
  // Right-aligned: the text ends at the last byte of the field.
  std::memcpy(out + spec.length - text.size(), text.data(), text.size());
  return "";
}

std::string EncodeDate(const DbfFieldSpec& spec, std::string_view value, char* out) {
  std::memset(out, ' ', spec.length);
  if (value.empty()) return "";
  // Only the shape is checked: exactly eight bytes, all of them digits.
  bool digits = value.size() == 8;
  for (char c : value) digits = digits && IsDigit(c);
  if (!digits) return "not a YYYYMMDD date for field " + spec.name + ": " + std::string(value);
  std::memcpy(out, value.data(), 8);
  return "";
}

std::string EncodeLogical(const DbfFieldSpec& spec, std::string_view value, char* out) {
  // An empty value is stored as '?'. Any other value must be one byte from the accepted set, kept
  // in the case it was given.
  if (value.empty()) {
    out[0] = '?';
    return "";
  }
  if (value.size() != 1 || std::string_view("TtFfYyNn?").find(value[0]) == std::string_view::npos)
    return "not a logical value for field " + spec.name + ": " + std::string(value);
  out[0] = value[0];
  return "";
}

}  // namespace

std::string CheckFieldSpec(const DbfFieldSpec& spec) {
  // Only upper-case letters are accepted, so "name" is refused rather than folded.
  if (spec.name.empty() || spec.name.size() > 10) return "field name must have 1 to 10 characters: " + spec.name;
  if (!(spec.name[0] >= 'A' && spec.name[0] <= 'Z')) return "field name must start with A-Z: " + spec.name;
  for (char c : spec.name)
    if (!((c >= 'A' && c <= 'Z') || IsDigit(c) || c == '_')) return "bad character in field name: " + spec.name;
  switch (spec.type) {
    case 'C':
      if (spec.length < 1 || spec.length > 254) return "character field " + spec.name + " needs length 1..254";
      break;
    case 'N':
      if (spec.length < 1 || spec.length > 19) return "numeric field " + spec.name + " needs length 1..19";
      // At least one digit and the point must fit before the decimals: length 4 with 2 decimals
      // holds "1.00", but length 3 does not.
      if (spec.decimals > 0 && spec.decimals + 2 > spec.length)
        return "numeric field " + spec.name + " too short for its decimals";
      break;
    case 'D':
      if (spec.length != 8) return "date field " + spec.name + " needs length 8";
      break;
    case 'L':
      if (spec.length != 1) return "logical field " + spec.name + " needs length 1";
      break;
    default:
      return "field type not written: " + std::string(1, spec.type);
  }
  // Reached only for the four written types, after their lengths have passed.
  if (spec.type != 'N' && spec.decimals != 0) return "decimals only for numeric fields: " + spec.name;
  return "";
}

// Picks the encoder by type. An unknown type is reported even if CheckFieldSpec was never called.
std::string EncodeFieldValue(const DbfFieldSpec& spec, std::string_view value, char* out) {
  switch (spec.type) {
    case 'C': return EncodeCharacter(spec, value, out);
    case 'N': return EncodeNumeric(spec, value, out);
    case 'D': return EncodeDate(spec, value, out);
    case 'L': return EncodeLogical(spec, value, out);
    default: return "field type not written: " + std::string(1, spec.type);
  }
}

}  // namespace import
