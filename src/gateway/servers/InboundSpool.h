// Drops a received mail into the inbound spool directory as "fax_XXXX.eml",
// so that the dispatcher never sees a partial file: the text is written
// under a temporary name, fsynced and renamed.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

struct SpoolResult {
  std::string path;       // the .eml file, empty on failure
  std::error_code error;  // why it failed
};

// The inbound directory below the spool root: "<root>/Incomming".
std::string InboundSpoolDirectory(const std::string& spoolRoot);

// Stores `text` as a new fax_XXXX.eml in `directory` (created if missing).
// On failure nothing with an .eml name is left behind.
SpoolResult StoreInboundMail(const std::string& directory, std::string_view text);

// The id of a mail in the spool: the unique part of "fax_XXXX.eml".
std::string MailIdOfSpoolPath(const std::string& path);
