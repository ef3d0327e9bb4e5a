// The fields come in the dialog's tab order: server, port, user name,
// password, own address, fax mailbox. An empty answer keeps a value.
#include "transport/ConfigForm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pelltrans {
namespace {

// One form row. text is a pointer to member, so the same table drives showing, editing and
// masking. The port has none because it is stored as a number.
struct Field {
  const char* control;
  const char* labelDe;
  const char* labelEn;
  std::string TransportSettings::*text;  // null for the port
};

// The prompt order of the form.
const Field kFields[] = {
    {"IDC_EDIT_SERVER", "Server ", "Server", &TransportSettings::server},
    {"IDC_EDIT_PORT", "Port", "Port", nullptr},
    {"IDC_EDIT_NAME", "Benutzername", "Username", &TransportSettings::user},
    {"IDC_EDIT_PASSWORD", "Passwort", "Password", &TransportSettings::password},
    {"IDC_EDIT_EMAIL", "Antworten senden an folgende E-Mail-Adresse", "Your e-mail address",
     &TransportSettings::replyAddress},
    {"IDC_EDIT_FAXMAIL", "E-Mail Faxprogramm", "E-Mail address of VELKOR mailbox", &TransportSettings::faxMailbox},
};

// Returns false only at end of input with nothing read, so a last line without a newline still
// counts. Trailing CRs and spaces are trimmed and leading ones kept: "a b \r" becomes "a b".
bool ReadAnswer(FILE* in, std::string& line) {
  line.clear();
  int c;
  while ((c = std::fgetc(in)) != EOF && c != '\n') line += static_cast<char>(c);
  if (c == EOF && line.empty()) return false;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return true;
}

// A port is a whole number from 1 to 65535.
bool ParsePort(const std::string& text, uint32_t& port) {
  // At most five digits are checked before strtoul, so the value cannot overflow. "00080" gives
  // 80, while "0" and "70000" are rejected by the range test.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
  if (value < 1 || value > 65535) return false;
  port = static_cast<uint32_t>(value);
  return true;
}

// The port is shown in decimal. A password is shown as one star per character, so "abc" shows as
// "***".
std::string Shown(const TransportSettings& s, const Field& f) {
  if (!f.text) return std::to_string(s.port);
  if (f.text == &TransportSettings::password) return std::string((s.*f.text).size(), '*');
  return s.*f.text;
}

}  // namespace

FormResult ShowConfigForm(const mapi::ConsoleWindow* window, TransportSettings& settings, bool readOnly) {
  if (!window || !window->in || !window->out) return FormResult::kCancel;
  // German is used only when the language is exactly "de"; any other value gets English.
  const bool de = window->language && std::strcmp(window->language, "de") == 0;
  FILE* out = window->out;
  std::fprintf(out, "VELKOR - %s%s\n", de ? "Anmeldung am Proxy-Konto" : "Proxy Logon",
               readOnly ? (de ? " (nur lesen)" : " (read-only)") : "");
  // Edits go to a copy, so Cancel or end of input leaves settings untouched.
  TransportSettings edited = settings;
  std::string line;
  for (const Field& f : kFields) {
    std::fprintf(out, "\n%s: %s\n", de ? "Hinweise" : "Hints", HintFor(de ? "de" : "en", f.control).c_str());
    // In read-only mode each field is printed once without a prompt, but the OK or Cancel question
    // is still asked.
    if (readOnly) {
      std::fprintf(out, "%s: %s\n", de ? f.labelDe : f.labelEn, Shown(edited, f).c_str());
      continue;
    }
    for (;;) {
      std::fprintf(out, "%s [%s]: ", de ? f.labelDe : f.labelEn, Shown(edited, f).c_str());
      std::fflush(out);
      // End of input in the middle of the form cancels the whole form.
      if (!ReadAnswer(window->in, line)) {
        std::fprintf(out, "\n");
        return FormResult::kCancel;
      }
      // An empty answer keeps the value shown in brackets.
      if (line.empty()) break;
      if (f.text) {
        edited.*f.text = line;
        break;
      }
      // An invalid port repeats the prompt for the port only.
      if (ParsePort(line, edited.port)) break;
      std::fprintf(out, "%s\n", de ? "Der Port ist eine Zahl von 1 bis 65535." : "The port is a number from 1 to 65535.");
    }
  }
  // Any answer other than the listed ones asks the question again.
  for (;;) {
    std::fprintf(out, "\n%s ", de ? "OK oder Abbrechen? [o/a]:" : "OK or Cancel? [o/c]:");
    std::fflush(out);
    if (!ReadAnswer(window->in, line)) return FormResult::kCancel;
    if (line == "o" || line == "O" || line == "ok" || line == "OK") {
      // In read-only mode, OK returns kOk without changing settings.
      if (!readOnly) settings = edited;
      return FormResult::kOk;
    }
    if (line == "c" || line == "C" || line == "a" || line == "A") return FormResult::kCancel;
  }
}

}  // namespace pelltrans
