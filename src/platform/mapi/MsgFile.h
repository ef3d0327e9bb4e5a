// Messages on compound-file storage: Outlook .msg files ([MS-OXMSG]) read
// into and written from store messages, with recipients, attachments,
// embedded messages and named properties.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mapi/MapiInterfaces.h"

namespace mapi {

// Writes every property, recipient and attachment (embedded messages too) of message as an Outlook .msg file, atomically.
HRESULT SaveMessageToMsgFile(IMessage* message, const std::filesystem::path& file);
// Fills message (a fresh store message) from a .msg file; the caller saves it.
HRESULT LoadMsgFileIntoMessage(const std::filesystem::path& file, IMessage* message);

// As above, with `problem` saying what was wrong (a file that cannot be
// read or written, a broken compound file, a property that does not fit
// its type). MAPI_E_CORRUPT_DATA for a broken file, MAPI_E_DISK_ERROR for
// one that cannot be read or written.
HRESULT SaveMessageToMsgFile(IMessage* message, const std::filesystem::path& file, std::string& problem);
HRESULT LoadMsgFileIntoMessage(const std::filesystem::path& file, IMessage* message, std::string& problem);

// The same in memory: a .msg file's bytes.
HRESULT SaveMessageToMsgBytes(IMessage* message, std::string& bytes, std::string& problem);
// Leaves out the message's own properties whose ids `leaveOut` names (those
// of recipients, attachments and embedded messages stay): a copy for
// sending leaves out access rights, the plain body and the RTF sync values.
HRESULT SaveMessageToMsgBytes(IMessage* message, std::string& bytes, std::string& problem,
                              const std::vector<ULONG>& leaveOut);
HRESULT LoadMsgBytesIntoMessage(std::string_view bytes, IMessage* message, std::string& problem);
// As above; `spent` is called after each large value is stored, when the
// bytes read so far are no longer needed (a mapped file may drop its pages).
HRESULT LoadMsgBytesIntoMessage(std::string_view bytes, IMessage* message, std::string& problem,
                                const std::function<void()>& spent);

}  // namespace mapi
