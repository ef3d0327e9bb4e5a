// Base64 (RFC 4648 alphabet) as the mail and AUTH code uses it.
#pragma once

#include <string>
#include <string_view>

// No line breaks; "=" padding.
std::string Base64Encode(std::string_view data);

// Lenient in the ways peers rely on: a leading "+ " is skipped, a text that
// then starts with CR decodes to nothing, a tail shorter than 4 characters is
// ignored, "=" in place 3 or 4 ends the data. Any other character outside
// the alphabet makes the whole result empty.
std::string Base64Decode(std::string_view text);
