// The process-wide stop flag: set once at shut-down, polled by SMTP sessions
// and DNS queries so that they give up at the next step instead of blocking exit.
#pragma once

namespace mail {

// Asks every running delivery and lookup to end at its next check.
void RequestStop();
// True once RequestStop() was called (and not cleared).
bool StopRequested();
// Clears the flag again (a restarted worker, tests).
void ClearStop();

}  // namespace mail
