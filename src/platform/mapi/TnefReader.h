// Decodes a TNEF stream ("winmail.dat", [MS-OXTNEF]) into a store message:
// the legacy attributes (subject, body, dates, attachment titles, data and
// rendering), the MAPI property lists of message and attachments (named
// properties through their names), the recipient table and embedded
// messages. Every attribute's checksum is checked; 8-bit strings are read
// in the code page the stream names. Attachment data goes from the stream
// through the attachment's property stream, never copied whole in memory.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/mapi/MapiInterfaces.h"

namespace mapi {

constexpr uint32_t kTnefSignature = 0x223E9F78;

// Fills `message` (fresh and writable; the caller saves it). A stream that
// is damaged part way gives what came before the damage and
// MAPI_W_PARTIAL_COMPLETION with `problem` saying what is wrong and where.
// A stream that is no TNEF at all, or whose content the store refuses,
// gives MAPI_E_CORRUPT_DATA with `problem` set.
HRESULT DecodeTnef(std::string_view bytes, IMessage* message, std::string& problem);
// As above; `spent` is called after each attachment is stored, when the
// stream's bytes read so far are no longer needed (a mapped file may drop
// its pages from memory then).
HRESULT DecodeTnef(std::string_view bytes, IMessage* message, std::string& problem, const std::function<void()>& spent);

}  // namespace mapi
