// What the dispatcher keeps while it works on one mail.
#pragma once

#include <string>
#include <vector>

namespace dispatch {

struct FaxDispatcher::MailWork {
  std::string sender;
  std::string directory;  // the mail's private working directory
  std::string faxNumber;  // the first number: the only one handed to the fax program
  std::vector<std::string> printList;
  int partCounter = 0;
};

}  // namespace dispatch
