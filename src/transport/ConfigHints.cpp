// The text resource with the form's hints: one section per control, the
// lines up to the next section are its hint.
#include <string>

#include "transport/ConfigForm.h"

namespace pelltrans {
namespace {

// Each section starts with a bracketed control name alone on its line and runs to the next such
// line. HintFor depends on this layout.
constexpr const char* kHintsDe = R"([IDC_EDIT_SERVER]
Name oder Adresse des Rechners, auf dem das Fax-Gateway läuft. Auf diesem Rechner selbst: localhost.
[IDC_EDIT_PORT]
Port des SMTP-Dienstes des Gateways (Voreinstellung 20025).
[IDC_EDIT_NAME]
Ihr Name: er steht als Absender in jeder Faxmail.
[IDC_EDIT_PASSWORD]
Kennwort Ihres Kontos am Gateway.
[IDC_EDIT_EMAIL]
An diese E-Mail-Adresse schickt das Gateway Antworten und Sendeberichte. Sie muss beim Gateway als Faxbenutzer eingetragen sein.
[IDC_EDIT_FAXMAIL]
E-Mail-Adresse des Fax-Postfachs des Gateways, an die jede Faxmail geht.
)";

// The same controls in English, used for any language other than "de".
constexpr const char* kHintsEn = R"([IDC_EDIT_SERVER]
Name or address of the machine the fax gateway runs on. On this machine itself: localhost.
[IDC_EDIT_PORT]
Port of the gateway's SMTP service (default 20025).
[IDC_EDIT_NAME]
Your name: it is the sender of every fax mail.
[IDC_EDIT_PASSWORD]
Password of your account at the gateway.
[IDC_EDIT_EMAIL]
The gateway sends replies and send reports to this e-mail address. It must be a fax user of the gateway.
[IDC_EDIT_FAXMAIL]
E-mail address of the gateway's fax mailbox, to which every fax mail goes.
)";

}  // namespace

// The call looks for "[control]" followed by a newline and takes the text up to the next line that
// starts with '['. Trailing newlines are then removed. For IDC_EDIT_PORT this is the single line
// after its header. An unknown control gives an empty hint.
std::string HintFor(const std::string& language, const std::string& control) {
  const std::string text = language == "de" ? kHintsDe : kHintsEn;
  const std::string header = "[" + control + "]\n";
  size_t start = text.find(header);
  if (start == std::string::npos) return {};
  start += header.size();
  // The last section has no following "\n[", so npos takes the rest of the text, and the loop
  // strips its final newline.
  size_t end = text.find("\n[", start);
  std::string hint = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  while (!hint.empty() && hint.back() == '\n') hint.pop_back();
  return hint;
}

}  // namespace pelltrans
