// Drops a received mail into the inbound spool directory as "fax_XXXX.eml",
// so that the dispatcher never sees a partial file: the text goes to a
// reserved "fax_XXXX.tmp" as it arrives, is fsynced and renamed at the end.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "gateway/servers/MailSeal.h"
#include "gateway/servers/MessageSink.h"

namespace sys {
class GroupSync;
}
class SpoolReservations;

struct SpoolResult {
  std::string path;       // the .eml file, empty on failure
  std::error_code error;  // why it failed
};

// The inbound directory below the spool root: "<root>/Incomming".
std::string InboundSpoolDirectory(const std::string& spoolRoot);

// One mail being received into the spool. Memory stays at one write buffer
// whatever the size of the mail.
class InboundSpoolFile : public MessageSink {
 public:
  // Creates `directory` if missing and reserves the temporary file; a failure
  // is kept and reported by Commit(). `directorySync`, if given, syncs
  // `directory` for Commit() together with the other sessions' renames.
  // With `reservations`, the file's name is durable from the start, and a
  // sealed file needs no directory sync at all (see MailSeal.h).
  InboundSpoolFile(std::string directory, sys::GroupSync* directorySync = nullptr,
                   SpoolReservations* reservations = nullptr);
  // Removes the temporary file unless the mail was committed.
  ~InboundSpoolFile() override;

  void Append(std::string_view text) override;
  std::size_t Length() const override { return length_; }

  // Flushes, fsyncs and renames the file to a fax_XXXX.eml that does not yet
  // exist. Success means the mail survives a crash: either its reserved
  // name was durable and the synced file carries its seal (a crash that
  // loses the rename leaves a sealed .tmp that the start-up sweep turns into
  // an .eml), or a directory sync begun after the rename has completed. On
  // failure nothing with an .eml name is left behind.
  SpoolResult Commit();

 private:
  void Flush();
  void Fail(int error);

  std::string directory_;
  sys::GroupSync* directorySync_;
  std::string tempPath_;
  bool nameDurable_ = false;
  MailSeal seal_;
  int fd_ = -1;
  std::string buffer_;
  std::size_t length_ = 0;
  std::error_code error_;
  bool committed_ = false;
};

// Stores `text` as a new fax_XXXX.eml in `directory` (created if missing).
SpoolResult StoreInboundMail(const std::string& directory, std::string_view text,
                             sys::GroupSync* directorySync = nullptr,
                             SpoolReservations* reservations = nullptr);

// The id of a mail in the spool: the unique part of "fax_XXXX.eml".
std::string MailIdOfSpoolPath(const std::string& path);
