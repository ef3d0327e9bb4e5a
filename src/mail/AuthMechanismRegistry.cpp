// See AuthMechanismRegistry.h. The list is guarded because the SMTP server's
// sessions and the SMTP client run on different threads.
#include "mail/AuthMechanismRegistry.h"

#include <algorithm>
#include <mutex>
#include <strings.h>

#include "mail/CAuthMechanism.h"
#include "mail/CCramMd5Mechanism.h"
#include "mail/CLoginMechanism.h"

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<CAuthMechanism*> mechanisms;
};

// Constructed before the default mechanisms, so it outlives them.
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// Lengths are compared first, so strncasecmp never reads past either view; "login" matches
// "LOGIN".
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Callers hold registry.mutex.
CAuthMechanism* FindLocked(Registry& registry, std::string_view name) {
  for (CAuthMechanism* m : registry.mechanisms)
    if (SameName(m->Name(), name)) return m;
  return nullptr;
}

void EnsureDefaultMechanisms() {
  // Touching the registry first constructs it before the two statics below, so it is destroyed
  // after them and their unregistering finds it alive.
  TheRegistry();
  static CCramMd5Mechanism cramMd5;
  static CLoginMechanism login;
}

}  // namespace

bool RegisterMechanism(CAuthMechanism* mechanism) {
  std::string name = mechanism->Name();
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  // Name() is read once before the lock; an empty name, or one matching a registered name in any
  // case, is refused.
  if (name.empty() || FindLocked(registry, name)) return false;
  registry.mechanisms.push_back(mechanism);
  return true;
}

void UnregisterMechanism(CAuthMechanism* mechanism) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  // Erases every copy of the pointer; a pointer that is not registered changes nothing.
  std::erase(registry.mechanisms, mechanism);
}

CAuthMechanism* FindMechanism(std::string_view name) {
  EnsureDefaultMechanisms();
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  return FindLocked(registry, name);
}

std::vector<CAuthMechanism*> RegisteredMechanisms() {
  EnsureDefaultMechanisms();
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  // Returns a copy of the pointers, taken under the lock.
  return registry.mechanisms;
}

CAuthMechanism* ChooseClientMechanism(const std::vector<std::string>& offered) {
  CAuthMechanism* best = nullptr;
  for (const std::string& name : offered) {
    CAuthMechanism* m = FindMechanism(name);
    // Strictly greater, so among equal priorities the first offered stays; unknown names are
    // skipped.
    if (m && (!best || m->Priority() > best->Priority())) best = m;
  }
  return best;
}
