// Renders a parsed mail as JSON for people debugging their mails and for
// checks against other parsers: envelope fields, header list, and the part
// tree with each decoded body's length and SHA-256.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

class CMailMessage;

nlohmann::json InspectMessage(const CMailMessage& message);

// Lower-case hex SHA-256 of `data`.
std::string Sha256Hex(std::string_view data);

// Mail bytes as JSON text: valid UTF-8 as it stands, anything else read as
// ISO-8859-1 (the model's assumption for 8-bit headers).
std::string JsonText(std::string_view bytes);
