// What the dispatcher keeps while it works on one mail.
#pragma once

#include <string>
#include <vector>

namespace dispatch {

// One file of the print list, with the name the sender knows it by.
struct PrintItem {
  std::string path;
  std::string name;
  bool written = true;  // false: no content worth a fax (an HTML body without text)
};

// What the sender is told about one document of the mail.
struct DocumentReport {
  std::string name;
  bool faxed = false;
  std::string reason;  // why not
};

struct FaxDispatcher::MailWork {
  std::string sender;
  std::string directory;  // the mail's private working directory
  std::string faxNumber;  // the first number: the only one handed to the fax program
  std::vector<PrintItem> printList;
  int partCounter = 0;
  std::vector<DocumentReport> report;
  std::string noNumber;     // set when the mail named no fax number: why nothing was faxed
  std::string writeError;   // a working file could not be written: the mail waits
};

}  // namespace dispatch
