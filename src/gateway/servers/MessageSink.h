// Where the text of the message an SMTP session is receiving goes, line by
// line as it arrives, so a session never has to hold a whole mail.
#pragma once

#include <cstddef>
#include <string_view>

#include "mail/CDataString.h"

class MessageSink {
 public:
  MessageSink() = default;
  MessageSink(const MessageSink&) = delete;
  MessageSink& operator=(const MessageSink&) = delete;
  // An uncommitted message is thrown away.
  virtual ~MessageSink() = default;

  virtual void Append(std::string_view text) = 0;
  // Bytes appended so far.
  virtual std::size_t Length() const = 0;
};

// The message in memory, for sessions that do not store mail.
class MemoryMessageSink : public MessageSink {
 public:
  MemoryMessageSink();
  void Append(std::string_view text) override { text_.Append(text); }
  std::size_t Length() const override { return text_.Length(); }
  const CDataString& Text() const { return text_; }

 private:
  CDataString text_;
};
