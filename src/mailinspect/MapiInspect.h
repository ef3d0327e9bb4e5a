// Renders a store message (read from an Outlook .msg file or a TNEF
// stream) as JSON: every property, the recipients, and the attachments with
// their names, sizes and SHA-256, embedded messages nested.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/mapi/MapiInterfaces.h"

nlohmann::json InspectMapiMessage(mapi::IMessage* message);

// Loads `path` (a .msg file or a TNEF stream, told apart by their
// signatures) into a message of a throw-away store, prints it as JSON and,
// with `saveAs`, writes the message as a .msg file there. With `extractTo`
// the attachments' data is written as files into that directory instead and
// the JSON lists them. Returns the exit code; errors go to stderr.
int InspectMapiFile(const std::string& path, const std::string& saveAs, const std::string& extractTo = {});
