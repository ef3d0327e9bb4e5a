// Diagnostic lines for the trace viewer (Logscope). Each line travels as one
// datagram over a per-user Unix socket; while no viewer listens it is dropped.
// Never blocks the caller and never fails visibly.
#pragma once

#include <cstdint>
#include <string>

// printf-style trace line; the program's prefix ("VELKOR: " or "XPPELL: ") is
// put in front. Output is cut at 511 characters; a line of 250 or more
// characters (prefix included) is dropped whole.
void TraceLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Same, with a level that is accepted and ignored (kept for callers that pass one).
void TraceLine(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

namespace trace {

constexpr uint32_t kTraceRecordType = 1000;
constexpr std::size_t kFormatBufferSize = 512;  // 511 characters plus terminator
constexpr std::size_t kMaxLineLength = 250;     // lines this long or longer are dropped

// The prefix of this program, chosen at link time by linking one of the
// pell_trace_gateway / pell_trace_transport object libraries.
const char* Prefix();

// Builds the datagram for a prefixed line: 32-bit type 1000 (host order), then
// the text with its terminating NUL. Empty when the line is too long to send.
std::string BuildRecord(const std::string& prefixedText);

// Where the viewer listens: $XDG_RUNTIME_DIR/logscope.sock, or
// /tmp/logscope-<uid>.sock when XDG_RUNTIME_DIR is unset. PELL_TRACE_SOCKET
// overrides both (tests).
std::string ChannelPath();

// Sends an already prefixed line as-is; used by TraceLine and by tests.
void SendPrefixedLine(const std::string& prefixedText);

}  // namespace trace
