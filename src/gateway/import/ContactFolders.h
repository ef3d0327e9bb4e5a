// The contacts of the mail store as names for the remote parties of faxes:
// the contact folders directly below the default store's top fill the
// directory before each import pass.
#pragma once

#include "gateway/dispatch/ContactFaxDirectory.h"
#include "mapi/MapiWrapper.h"

// Adds the business, primary and home fax numbers of every contact in
// `folder`. A store error ends the folder; what was read stays.
void ReadContactFolder(ContactFaxDirectory& directory, const IMAPIFolderPtr& folder);

// Clears `directory` and reads every folder of class exactly "IPF.Contact"
// directly below the default store's top. A store error ends the refill;
// what was read stays.
void RefillContactDirectory(ContactFaxDirectory& directory, const MapiSession& session);
