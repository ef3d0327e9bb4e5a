// MAPI memory: blocks allocated with MAPIAllocateBuffer may own further blocks
// allocated with MAPIAllocateMore; MAPIFreeBuffer on the parent frees them all.
// Everything a store object hands out lives in such blocks.
#pragma once

#include "platform/mapi/MapiTypes.h"

namespace mapi {

HRESULT MAPIAllocateBuffer(ULONG size, void** out);
// `parent` must be a block from MAPIAllocateBuffer (not one from this call).
HRESULT MAPIAllocateMore(ULONG size, void* parent, void** out);
// Frees a root block and every block allocated more on it; null is allowed.
ULONG MAPIFreeBuffer(void* block);
// Frees every row's values, then the row set.
void FreeProws(SRowSet* rows);
void FreePadrlist(ADRLIST* list);

// Blocks currently allocated (roots and children) in this process; tests use
// it to show that a parent frees its children.
long MapiBlocksInUse();

}  // namespace mapi
