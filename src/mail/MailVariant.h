// Which program the mail model runs in. The gateway and the transport
// plug-in share this module but differ in a few parsing and writing details;
// each program's main selects its variant once at start-up.
#pragma once

enum class MailVariant { Gateway, Transport };

// The variant selected for this process; the gateway until a main says otherwise.
MailVariant CurrentMailVariant();

// Called once by a program's main (and by tests that cover both variants).
void SelectMailVariant(MailVariant variant);

// Selects a variant for the lifetime of the object and restores the previous one.
class ScopedMailVariant {
 public:
  explicit ScopedMailVariant(MailVariant variant) : previous_(CurrentMailVariant()) { SelectMailVariant(variant); }
  ~ScopedMailVariant() { SelectMailVariant(previous_); }
  ScopedMailVariant(const ScopedMailVariant&) = delete;
  ScopedMailVariant& operator=(const ScopedMailVariant&) = delete;

 private:
  MailVariant previous_;
};
