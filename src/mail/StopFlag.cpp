// The stop flag is a lone atomic: readers poll it without a lock.
#include "mail/StopFlag.h"

#include <atomic>

namespace mail {
namespace {
std::atomic<bool> stopRequested{false};
}  // namespace

void RequestStop() { stopRequested.store(true); }
bool StopRequested() { return stopRequested.load(); }
void ClearStop() { stopRequested.store(false); }

}  // namespace mail
