// The settings pages' side of the mail store: the folder tree a folder is
// chosen from, read one level at a time, and CreateFaxFolders of the basic
// setup. Not the import itself (VOdediVuraza).
#pragma once

#include <string>
#include <vector>

#include "gateway/shell/StoreFolder.h"

class GatewaySettings;

// With an empty `storeId`, the message stores of the settings' profile
// (their top of the personal folders as `entryId`); else the folders directly
// below `folderId` in that store. On failure an empty list and `error`.
std::vector<StoreFolder> ListStoreFolders(const GatewaySettings& settings, const std::string& storeId,
                                          const std::string& folderId, std::string& error);

// The basic setup's "Create folders": logs on to the default profile, which
// becomes the setting Profile, creates (or opens) "Fax" below the default
// store's top with the receive and send folder in it (German or English
// names by `language`), takes both as the import's folders and saves.
// Returns the reason when a step fails; nothing is changed then.
std::string CreateFaxFolders(GatewaySettings& settings, const std::string& language);
