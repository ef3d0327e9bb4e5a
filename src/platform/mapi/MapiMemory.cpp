// Each block carries a small header before the caller's bytes: a list of its
// children. Children are freed with their root and never on their own.
#include "platform/mapi/MapiMemory.h"

#include <atomic>
#include <cstdlib>

namespace mapi {
namespace {

// Sits in front of every payload. A root chains its children through firstChild and each child's
// nextSibling; a child's own firstChild stays null because calloc zeroes it.
struct BlockHeader {
  BlockHeader* firstChild;
  BlockHeader* nextSibling;
  uint32_t magic;
  uint32_t isChild;
  std::atomic_flag childLock;  // AllocateMore may run on several threads
};
constexpr uint32_t kBlockMagic = 0x4D415049;
// Rounded up to a multiple of 16 so the payload keeps calloc's alignment up to 16 bytes, e.g. a
// 40-byte header takes 48.
constexpr size_t kHeaderSize = (sizeof(BlockHeader) + 15) & ~size_t{15};

std::atomic<long> g_blocksInUse{0};

BlockHeader* HeaderOf(void* block) {
  return reinterpret_cast<BlockHeader*>(static_cast<char*>(block) - kHeaderSize);
}

BlockHeader* NewBlock(ULONG size, bool child) {
  // A size of zero still gets one payload byte, so every block has its own address.
  void* raw = std::calloc(1, kHeaderSize + (size ? size : 1));
  if (!raw) return nullptr;
  auto* h = static_cast<BlockHeader*>(raw);
  h->magic = kBlockMagic;
  h->isChild = child ? 1 : 0;
  g_blocksInUse++;
  return h;
}

void* Payload(BlockHeader* h) { return reinterpret_cast<char*>(h) + kHeaderSize; }

}  // namespace

HRESULT MAPIAllocateBuffer(ULONG size, void** out) {
  if (!out) return MAPI_E_INVALID_PARAMETER;
  BlockHeader* h = NewBlock(size, false);
  if (!h) {
    *out = nullptr;
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  *out = Payload(h);
  return S_OK;
}

HRESULT MAPIAllocateMore(ULONG size, void* parent, void** out) {
  if (!out || !parent) return MAPI_E_INVALID_PARAMETER;
  BlockHeader* root = HeaderOf(parent);
  // Blocks without the magic, and child blocks, are refused, so children never get children of
  // their own.
  if (root->magic != kBlockMagic || root->isChild) return MAPI_E_INVALID_PARAMETER;
  BlockHeader* h = NewBlock(size, true);
  if (!h) {
    *out = nullptr;
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  // The spin lock only guards pushing onto the root's child list; the allocation is done before
  // it, so the lock is held for two stores.
  while (root->childLock.test_and_set(std::memory_order_acquire)) {
  }
  // New children go to the front; their order does not matter because they are only freed
  // together.
  h->nextSibling = root->firstChild;
  root->firstChild = h;
  root->childLock.clear(std::memory_order_release);
  *out = Payload(h);
  return S_OK;
}

ULONG MAPIFreeBuffer(void* block) {
  if (!block) return 0;
  BlockHeader* root = HeaderOf(block);
  // A child or a block without the magic is ignored with 0, so children are only ever freed along
  // with their root.
  if (root->magic != kBlockMagic || root->isChild) return 0;
  BlockHeader* child = root->firstChild;
  while (child) {
    BlockHeader* next = child->nextSibling;
    child->magic = 0;
    std::free(child);
    g_blocksInUse--;
    child = next;
  }
  root->magic = 0;
  std::free(root);
  g_blocksInUse--;
  return 0;
}

void FreeProws(SRowSet* rows) {
  if (!rows) return;
  // Each row's values are a root block of their own; the row set goes last because the loop reads
  // its rows.
  for (ULONG i = 0; i < rows->cRows; ++i) MAPIFreeBuffer(rows->aRow[i].lpProps);
  MAPIFreeBuffer(rows);
}

void FreePadrlist(ADRLIST* list) { FreeProws(list); }

long MapiBlocksInUse() { return g_blocksInUse.load(); }

}  // namespace mapi
