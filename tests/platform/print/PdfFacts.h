// What poppler-utils say about a PDF: its text (pdftotext), page count
// (pdfinfo) and font names (pdffonts). Tests check rendering from outside.
#pragma once

#include <cstdio>
#include <string>

#include "platform/sys/AtomicFile.h"

namespace pdffacts {

inline std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

inline std::string Text(const std::string& pdfPath) {
  return RunCommand("pdftotext -enc UTF-8 '" + pdfPath + "' - 2>&1");
}

// -1 when pdfinfo cannot read the file.
inline int PageCount(const std::string& pdfPath) {
  std::string info = RunCommand("pdfinfo '" + pdfPath + "' 2>/dev/null");
  auto at = info.find("Pages:");
  if (at == std::string::npos) return -1;
  return std::atoi(info.c_str() + at + 6);
}

inline std::string Info(const std::string& pdfPath) { return RunCommand("pdfinfo '" + pdfPath + "' 2>&1"); }
inline std::string Fonts(const std::string& pdfPath) { return RunCommand("pdffonts '" + pdfPath + "' 2>&1"); }

// Text with runs of white space folded to one blank, so line wrapping does
// not matter when looking for a phrase.
inline std::string Folded(const std::string& text) {
  std::string out;
  for (char c : text) {
    bool space = c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f';
    if (space) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace pdffacts
