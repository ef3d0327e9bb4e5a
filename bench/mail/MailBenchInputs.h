// The mails the parse benchmarks read, built once per process so that our
// parser and GMime see the very same bytes in one run.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

std::string RandomBytes(std::size_t n, unsigned seed);

// A builder-made mail: a text part and one base64 attachment of
// `attachmentSize` random bytes.
std::string ComposeMail(std::size_t attachmentSize, unsigned seed);

// One mail with a 20 MB attachment (about 28 MB of text).
const std::string& LargeMail();
// 10,000 mails of about 4 KB, each with a 2,500-byte attachment.
const std::vector<std::string>& SmallMails();
std::size_t TotalSize(const std::vector<std::string>& mails);
