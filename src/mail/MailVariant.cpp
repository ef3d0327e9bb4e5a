// See MailVariant.h.
#include "mail/MailVariant.h"

#include <atomic>

namespace {
// Relaxed ordering keeps each read and write of the value whole, but orders nothing else around
// it.
std::atomic<MailVariant> selectedVariant{MailVariant::Gateway};
}  // namespace

MailVariant CurrentMailVariant() { return selectedVariant.load(std::memory_order_relaxed); }

void SelectMailVariant(MailVariant variant) { selectedVariant.store(variant, std::memory_order_relaxed); }
