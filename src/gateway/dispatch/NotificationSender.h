// How the dispatcher sends a notification mail: the not-authorised mail (a
// template expanded without a journal record) and the report of a mail that
// was not (completely) faxed (a template whose "#NAME#" fields the dispatcher
// fills), each delivered to one recipient.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dispatch {

class NotificationSender {
 public:
  virtual ~NotificationSender() = default;
  virtual void SendNotification(const std::string& templateText, const std::vector<std::string>& attachments,
                                const std::string& recipient) = 0;
  // The value of one "#NAME#" field, empty when unknown.
  using Fields = std::function<std::string(std::string_view name)>;
  virtual void SendReport(const std::string& templateText, const Fields& fields, const std::string& recipient) = 0;
};

}  // namespace dispatch
