// File names built from mail content (an attachment's extension, a content
// id) are outside input: they must name a plain file inside the per-mail
// working directory, never a path elsewhere or a hidden file.
#pragma once

#include <string>
#include <string_view>

// Keeps letters, digits and "-_+=@.,~" (bytes >= 0x80 too); path separators,
// control characters and everything else become '_'; leading dots are
// dropped, so no "..", no hidden name; at most `maxLength` bytes. Empty input
// or nothing left gives "_".
std::string SafeFileNamePiece(std::string_view text, std::size_t maxLength = 80);
