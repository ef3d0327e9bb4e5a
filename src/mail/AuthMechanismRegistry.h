// The process-wide list of AUTH mechanisms. CRAM-MD5 and LOGIN are created
// and registered the first time anyone asks the registry.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class CAuthMechanism;

// Adds `mechanism` unless its name is empty or already registered; true if added.
bool RegisterMechanism(CAuthMechanism* mechanism);
void UnregisterMechanism(CAuthMechanism* mechanism);

// First registered mechanism whose name equals `name` ignoring case, or null.
CAuthMechanism* FindMechanism(std::string_view name);

// Registered mechanisms in registration order.
std::vector<CAuthMechanism*> RegisteredMechanisms();

// Client side: among the names a server offered, the registered mechanism of
// the highest priority; equal priorities keep the first offered. Null if none.
CAuthMechanism* ChooseClientMechanism(const std::vector<std::string>& offered);
