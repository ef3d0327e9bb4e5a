// See MessageSink.h.
#include "gateway/servers/MessageSink.h"

namespace {
// Steps of a megabyte keep a large message from being copied thousands of times.
constexpr std::size_t kBufferGrowth = 1u << 20;
constexpr std::size_t kBufferSize = 10000;
}  // namespace

MemoryMessageSink::MemoryMessageSink() : text_(kBufferSize, kBufferGrowth) {}
