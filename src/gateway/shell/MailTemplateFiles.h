// The four notification template files of the program directory, in the
// order received, success, abort, not authorised.
#pragma once

inline constexpr const char* kMailTemplateFileNames[] = {
    "mail_received.txt", "mail_success.txt", "mail_abort.txt", "mail_noauth.txt"};
