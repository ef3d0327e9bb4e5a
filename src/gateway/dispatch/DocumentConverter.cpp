// See DocumentConverter.h.
#include "gateway/dispatch/DocumentConverter.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <vector>

#include "gateway/dispatch/ExtensionList.h"
#include "gateway/dispatch/ProgramStarter.h"
#include "platform/sys/SysPaths.h"

namespace dispatch {
namespace {

// Splits PATH on ':' and returns the first executable candidate, or an empty string when none is.
// An empty entry stands for the current directory, and an unset PATH falls back to
// "/usr/bin:/bin". Example: with PATH "/opt/lo::/usr/bin", "soffice" is tried as
// "/opt/lo/soffice", "./soffice" and then "/usr/bin/soffice".
std::string FindInPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = sys::JoinPath(dir.empty() ? "." : dir, program);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

std::string StemOf(const std::string& path) {
  std::string name = FileNamePart(path);
  std::size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

bool IsHtml(const std::string& path) {
  const std::string extension = FileExtension(path);
  for (const char* html : {"htm", "html", "xhtml"})
    if (strcasecmp(extension.c_str(), html) == 0) return true;
  return false;
}

}  // namespace

// mkdtemp replaces the XXXXXX in place and creates the directory. On failure path_ stays empty,
// and ConvertToPdf checks for that before using it.
ScratchDirectory::ScratchDirectory() {
  std::string pattern = sys::JoinPath(sys::TempDirectory(), "pelldoc_XXXXXX");
  if (::mkdtemp(pattern.data())) path_ = pattern;
}

// The error_code overload keeps the destructor from throwing; a directory that cannot be removed
// is left behind without a report.
ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string FindConverter() {
  // A set, non-empty PELL_LIBREOFFICE is final: if it is not executable, the result is empty and
  // PATH is not searched, so ConvertToPdf reports the converter as missing.
  if (const char* forced = std::getenv("PELL_LIBREOFFICE"); forced && *forced) {
    return ::access(forced, X_OK) == 0 ? std::string(forced) : std::string();
  }
  for (const char* program : {"soffice", "libreoffice"}) {
    std::string found = FindInPath(program);
    if (!found.empty()) return found;
  }
  return {};
}

ConversionResult ConvertToPdf(const std::string& path, int timeoutMs) {
  ConversionResult result;
  // Checked first, so an unreadable file fails plainly even when no converter is installed.
  if (::access(path.c_str(), R_OK) != 0) {
    result.error = "cannot read " + path;
    return result;
  }
  // A PDF passes through unchanged, with no converter needed and no scratch directory (scratch
  // stays null).
  if (strcasecmp(FileExtension(path).c_str(), "pdf") == 0) {
    result.ok = true;
    result.pdfPath = path;
    return result;
  }
  std::string converter = FindConverter();
  if (converter.empty()) {
    result.converterMissing = true;
    result.error = "LibreOffice (soffice) is not installed: cannot convert " + path + " to PDF";
    return result;
  }
  // Held by shared_ptr in the result, so the directory and the PDF in it last until the last copy
  // of the result is dropped.
  result.scratch = std::make_shared<ScratchDirectory>();
  const std::string& dir = result.scratch->Path();
  if (dir.empty()) {
    result.passing = true;
    result.error = "no scratch directory for converting " + path + ": " + std::strerror(errno);
    return result;
  }
  // A profile of its own, so a LibreOffice the user has open does not take the job.
  std::vector<std::string> argv = {converter, "-env:UserInstallation=file://" + dir + "/profile", "--headless",
                                   "--norestore"};
  if (IsHtml(path)) {
    // Left to itself LibreOffice opens HTML as a web page, whose PDF export
    // comes out blank; as a Writer document it is laid out on paper.
    argv.insert(argv.end(), {"--infilter=HTML (StarWriter)", "--convert-to", "pdf:writer_pdf_Export"});
  } else {
    argv.insert(argv.end(), {"--convert-to", "pdf"});
  }
  argv.insert(argv.end(), {"--outdir", dir, path});
  StartResult run = ProgramStarter().RunWithin(converter, argv, timeoutMs);
  if (run.timedOut) {
    result.passing = true;
    // Integer division: 300000 ms shows as "300 s", and 1500 ms as "1 s".
    result.error = "the converter did not finish " + path + " within " + std::to_string(timeoutMs / 1000) + " s";
    return result;
  }
  result.pdfPath = sys::JoinPath(dir, StemOf(path) + ".pdf");
  std::error_code ec;
  // An exit code of 0 alone is not trusted; the PDF named after the stem must also exist as a
  // regular file. When the program never started, its start error is reported instead of an exit
  // code.
  if (!run.started || run.exitCode != 0 || !std::filesystem::is_regular_file(result.pdfPath, ec)) {
    result.error = "conversion of " + path + " to PDF failed (" +
                   (run.started ? "exit code " + std::to_string(run.exitCode) : run.error) + ")";
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace dispatch
