// What the worker thread drives: the mail-processing (dispatch) engine, the
// fax-import engine and the outgoing-mail spool. Each counts down its own
// interval inside Tick() and does its work on the worker thread when due; the
// shell knows nothing else of them.
#pragma once

namespace shell {

class PeriodicEngine {
 public:
  virtual ~PeriodicEngine() = default;
  // Called once a second by the worker thread.
  virtual void Tick() = 0;
  // Shut-down, from another thread: work in progress (an SMTP session, a DNS
  // query) should give up at its next step so the worker can end.
  virtual void RequestStop() {}
};

class DispatchEngine : public PeriodicEngine {
 public:
  // Start-up preparation, before the settings load (the fax program's
  // hand-over keys must exist).
  virtual void Prepare() = 0;
  // The settings were loaded again: drop what was read from files. Runs on
  // the worker thread, between two passes.
  virtual void Reload() {}
};

class ImportEngine : public PeriodicEngine {
 public:
  // "Import now": a forced import, whatever the countdown says. The worker
  // calls it on its own thread, so it never runs beside Tick().
  virtual void ImportNow() = 0;
};

}  // namespace shell
