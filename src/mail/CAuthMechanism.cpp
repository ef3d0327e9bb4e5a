// See CAuthMechanism.h.
#include "mail/CAuthMechanism.h"

#include "mail/AuthMechanismRegistry.h"

// Removal matches the pointer, so no virtual Name() call runs here.
CAuthMechanism::~CAuthMechanism() { UnregisterMechanism(this); }

void CAuthMechanism::RegisterSelf() { RegisterMechanism(this); }
