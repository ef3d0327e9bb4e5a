// A mail built from a small JSON description the way the gateway's builders
// do (multipart/mixed root, text part, base64 attachments): what
// `mailcompose` prints. The description is outside input.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <system_error>

// Reads an attachment's "file" into `data`.
using AttachmentReader = std::function<std::error_code(const std::string& file, std::string& data)>;

// The composed MIME text in `mail`, or false with `error` when the
// description is not JSON of the expected shape or a file cannot be read.
bool ComposeFromSpec(std::string_view specText, const AttachmentReader& read, std::string& mail, std::string& error);

// JSON text is UTF-8; the mail model works in ISO-8859-1 ("?" for the rest).
std::string Latin1(const std::string& utf8);
