// The notification template files of the program directory, in the order
// received, success, abort, not authorised, not (completely) faxed.
#pragma once

inline constexpr const char* kMailTemplateFileNames[] = {
    "mail_received.txt", "mail_success.txt", "mail_abort.txt", "mail_noauth.txt", "mail_notfaxed.txt"};
