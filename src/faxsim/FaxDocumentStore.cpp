// Keeping fax documents and their TIFF G3 copies.
#include "faxsim/FaxDocumentStore.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <regex>
#include <vector>

#include "platform/sys/AtomicFile.h"
#include "platform/sys/SysPaths.h"
#include "platform/sys/TempNames.h"

extern char** environ;

namespace faxsim {
namespace {

std::string LowerCase(std::string s) {
  // The cast to unsigned char keeps std::tolower defined for bytes above 127, which a plain char
  // would pass as negative values.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Returns the last extension, dot included and lower-cased, or "" when there is none. It is ""
// when the last dot sits in a directory part ("/a.b/file"), when it is only a dot ("name."), when
// it is longer than five characters after the dot, or when it holds a non-alphanumeric character.
// For example "/tmp/Report.PDF" gives ".pdf" and "x.tar.gz" gives ".gz".
std::string ExtensionOf(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  const auto dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  const std::string ext = LowerCase(path.substr(dot));
  if (ext.size() < 2 || ext.size() > 6) return "";
  for (std::size_t i = 1; i < ext.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(ext[i]))) return "";
  return ext;
}

// Runs gs with the arguments; true when it exited with 0.
bool RunGhostscript(const std::vector<std::string>& args) {
  // argv points into the strings of `args`, so `args` must outlive the spawn; exec-style calls
  // need the trailing null entry.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("gs"));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // gs gets /dev/null for its standard streams, so none of its own messages mix into faxsim's
  // standard error log.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawnp searches PATH for gs. A nonzero rc here, or a nonzero exit below, both mean the
  // conversion failed.
  const int rc = posix_spawnp(&pid, "gs", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  // faxsim's stop handlers are installed without SA_RESTART, so a signal can interrupt waitpid
  // with EINTR; retrying still reaps the child.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  // A gs killed by a signal counts as a failure, the same as a nonzero exit.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// The MIME type is matched case-insensitively. Without a known type, the hint's extension is used:
// format "" with hint "scan.TIFF" gives ".tiff", and hint "letter" gives ".prn".
std::string DocumentExtension(const std::string& format, const std::string& nameHint) {
  const std::string type = LowerCase(format);
  if (type == "application/pdf") return ".pdf";
  if (type == "application/postscript") return ".ps";
  if (type == "text/plain") return ".txt";
  if (type == "text/rtf" || type == "application/rtf") return ".rtf";
  const std::string ext = ExtensionOf(nameHint);
  return ext.empty() ? ".prn" : ext;
}

int CountPages(const std::string& bytes, const std::string& extension) {
  int pages = 0;
  if (extension == ".pdf") {
    // The lookahead lets "/Type /Page" match but not "/Type /Pages", so a page tree node is not
    // counted as a page.
    static const std::regex page(R"(/Type\s*/Page(?![A-Za-z]))");
    pages = static_cast<int>(std::distance(std::sregex_iterator(bytes.begin(), bytes.end(), page),
                                           std::sregex_iterator()));
  } else if (extension == ".ps") {
    // Only "%%Page:" at the start of a line counts. The search resumes one byte after each hit.
    for (std::size_t at = bytes.find("%%Page:"); at != std::string::npos; at = bytes.find("%%Page:", at + 1))
      if (at == 0 || bytes[at - 1] == '\n' || bytes[at - 1] == '\r') ++pages;
  }
  // A result of 0 becomes 1. The upper bound 9999 fits the four-digit PAGES field of the journal.
  return std::clamp(pages, 1, 9999);
}

std::string MakeTiffCopy(const std::string& documentPath) {
  const std::string ext = ExtensionOf(documentPath);
  if (ext != ".pdf" && ext != ".ps") return "";
  // The extension is replaced, not appended: "/j/fax_ab.pdf" gives "/j/fax_ab.tif".
  const std::string tiff = documentPath.substr(0, documentPath.size() - ext.size()) + ".tif";
  const std::string partial = tiff + ".part";
  // Fine fax resolution (204 x 196 dpi); written aside and renamed, so the
  // copy appears whole or not at all.
  const bool converted = RunGhostscript({"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=tiffg3",
                                         "-r204x196", "-sOutputFile=" + partial, documentPath});
  // rename replaces an older .tif of the same name. On any failure the partial file is removed so
  // no half copy stays behind.
  if (!converted || std::rename(partial.c_str(), tiff.c_str()) != 0) {
    unlink(partial.c_str());
    return "";
  }
  return tiff;
}

StoredDocument FaxDocumentStore::Keep(const std::string& sourcePath, const std::string& format,
                                      const std::string& nameHint) {
  StoredDocument stored;
  std::string bytes;
  // Steps run in order: read the source, make the directory, pick the extension, reserve a unique
  // name, then write. Each failure returns with only `error` set.
  if (auto ec = sys::ReadWholeFile(sourcePath, bytes)) {
    stored.error = sourcePath + ": " + ec.message();
    return stored;
  }
  if (!sys::EnsureDirectory(directory_)) {
    stored.error = "cannot create directory " + directory_;
    return stored;
  }
  // With no hint, the source path's own extension is used.
  const std::string ext = DocumentExtension(format, nameHint.empty() ? sourcePath : nameHint);
  stored.path = sys::CreateUniqueFile(directory_, "fax_", ext);
  if (stored.path.empty()) {
    stored.error = "cannot create a document file in " + directory_;
    return stored;
  }
  // Both ways write with mode 0644; `sync_` only chooses whether the write is synced. On failure
  // the reserved file is removed and `path` is cleared, so the caller never sees a path to a
  // missing file.
  if (auto ec = sync_ ? sys::WriteFileAtomically(stored.path, bytes, 0644)
                      : sys::WriteWorkingFile(stored.path, bytes, 0644)) {
    unlink(stored.path.c_str());
    stored.error = stored.path + ": " + ec.message();
    stored.path.clear();
    return stored;
  }
  // Pages are counted from the bytes already in memory. A failed TIFF copy does not fail the
  // store; `tiffPath` just stays empty.
  stored.pages = CountPages(bytes, ext);
  stored.tiffPath = MakeTiffCopy(stored.path);
  return stored;
}

}  // namespace faxsim
