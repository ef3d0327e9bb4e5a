// The parameters of one header field as RFC 2231 defines them on top of
// RFC 2045: numbered sections joined, extended values percent-decoded, and a
// name given twice resolved to its first value. Bytes are kept as they
// decode; the charset is not converted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct HeaderParam {
  std::string name;   // lower-case; sections and "*" already folded in
  std::string value;
  bool repeated = false;  // a later value of a name seen before: kept, not used
};

// Combines the `name=value` items of one header field, in order. Items whose
// names carry RFC 2231 section marks ("filename*0*", "filename*1") become
// one item at the place of their first section; "name*" values are decoded
// from "charset'language'percent-text".
std::vector<HeaderParam> CombineHeaderParams(const std::vector<HeaderParam>& items);

// RFC 2231 extended value: the text after "charset'language'", with "%XY"
// turned into bytes; a "%" without two hex digits is kept as it stands.
std::string DecodeExtendedValue(std::string_view value);
