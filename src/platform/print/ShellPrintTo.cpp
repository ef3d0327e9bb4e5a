// See ShellPrintTo.h.
#include "platform/print/ShellPrintTo.h"

#include <sys/stat.h>

namespace print {

PrintResult ShellPrintTo(PrintBackend& backend, const std::string& path, const std::string& printer) {
  struct stat st {};
  // Anything but an existing regular file, a directory for instance, fails before the backend sees
  // it.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return PrintResult::Failure("no such file: " + path);
  auto slash = path.find_last_of('/');
  // The job title is the last path component: "/tmp/letter.rtf" gives "letter.rtf"; a path without
  // '/' is used whole.
  std::string title = slash == std::string::npos ? path : path.substr(slash + 1);
  return backend.SubmitFile(printer, path, title);
}

PrintResult ShellPrintTo(const std::string& path, const std::string& printer) {
  auto backend = OpenPrintBackend();
  return ShellPrintTo(*backend, path, printer);
}

}  // namespace print
