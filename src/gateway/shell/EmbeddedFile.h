// Files compiled into the program (web assets, text tables), looked up by their
// path below resources/, e.g. "web/index.html" or "texts/de.json".
#pragma once

#include <string_view>

struct EmbeddedFile {
  std::string_view path;
  std::string_view data;
};

// nullptr when no such file was embedded.
const EmbeddedFile* FindEmbeddedFile(std::string_view relativePath);
