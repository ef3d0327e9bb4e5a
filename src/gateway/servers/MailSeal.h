// A received mail's seal: its length and a hash of its text, kept in an
// extended attribute of the spool file and synced with it. A reserved
// "fax_XXXX.tmp" that carries a matching seal after a crash holds a whole
// mail that was acknowledged; one without (or with a torn text) does not.
// Not a defence against tampering, only against torn writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class MailSeal {
 public:
  void Add(std::string_view text);
  // Stores the seal on the open file; false if the file system keeps no
  // extended attributes (then the caller must make the name durable itself).
  bool WriteTo(int fd) const;
  // True if `path` carries a seal that matches its whole content.
  static bool Holds(const std::string& path);

 private:
  std::string Text() const;
  std::uint64_t hash_ = 14695981039346656037ull;  // FNV-1a, 64 bit
  std::size_t length_ = 0;
};

// After a crash: a sealed whole "fax_XXXX.tmp" becomes a new "fax_XXXX.eml"
// (durably); returns true if it did. Anything else is left for the sweep.
bool RescueSealedMail(const std::string& path);
