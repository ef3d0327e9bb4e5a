// The transport's service description (text resource "IDR_INF") and its
// merge into the service list files MAPISVC.INF.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace pelltrans {

// The resource text of `name` and `type`, or false when there is none.
bool FindTextResource(const std::string& name, const std::string& type, std::string& text);

// Every section of `description` replaces the target's section of that name
// and moves to the end; the service lines go directly under "[Services]".
void MergeServiceDescription(std::vector<std::string>& target, const std::vector<std::string>& description);

// Merges the resource into the system copy and the profile copy, each after
// a ".bak" copy of its previous lines. `notice` receives the one message a
// user is shown (the resource is missing); unreadable or unwritable files
// are passed over. `libraryPath`, when not empty, replaces the bare library
// name in the description, so the spooler finds this very file.
void RegisterService(const std::string& resourceName, const std::string& libraryPath,
                     const std::function<void(const std::string&)>& notice);

}  // namespace pelltrans
