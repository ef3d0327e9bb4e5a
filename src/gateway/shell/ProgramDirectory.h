// "The program's directory": where the gateway keeps the files an
// administrator edits beside the program (mail templates, later the print
// command table and cover pages). A writable per-installation directory,
// $XDG_DATA_HOME/pellgate, seeded at first start from the installed defaults
// so that saving works even when the binary lives in a read-only prefix.
#pragma once

#include <string>

// $XDG_DATA_HOME/pellgate (created on first use by SeedProgramDirectory).
std::string ProgramDirectory();

// The installed defaults: $PELL_RESOURCES_DIR, else <prefix>/share/pellgate
// beside the running program's <prefix>/bin, else the resources/ folder of
// the source tree the program was built from.
std::string InstalledResourcesDirectory();

// Copies each default template (resources/templates/<language>/mail_*.txt)
// that the program directory lacks; existing files are never touched.
// `language` is "de" or "en".
void SeedProgramDirectory(const std::string& language);

// "de" when LC_ALL, LC_MESSAGES or LANG (the first one set) starts with
// "de", else "en".
std::string LanguageOfEnvironment();
