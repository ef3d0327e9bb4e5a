// The text tables (resources/texts/<language>.json) compiled into the mail
// library, looked up by their path below resources/, e.g. "texts/de.json".
#pragma once

#include <string_view>

namespace mail_texts {

struct EmbeddedFile {
  std::string_view path;
  std::string_view data;
};

// nullptr when no such file was embedded.
const EmbeddedFile* FindEmbeddedFile(std::string_view relativePath);

}  // namespace mail_texts
