// How the dispatcher sends a notification mail (the not-authorised mail):
// a template expanded without a journal record, delivered to one recipient.
#pragma once

#include <string>
#include <vector>

namespace dispatch {

class NotificationSender {
 public:
  virtual ~NotificationSender() = default;
  virtual void SendNotification(const std::string& templateText, const std::vector<std::string>& attachments,
                                const std::string& recipient) = 0;
};

}  // namespace dispatch
