// The gateway's own identity as a mail participant: the local mailbox that
// sends its notification mails and receives for the default fax user.
#pragma once

namespace gateway {

// Default sender of notification mails (SMTPSender) and e-mail address of
// the default fax user. Reused by the transport plug-in's defaults.
inline constexpr const char* kGatewayMailbox = "fax@localhost";

}  // namespace gateway
