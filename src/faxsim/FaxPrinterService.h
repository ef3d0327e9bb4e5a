// faxsim as a daemon: owns its fax printer in the built-in print queue,
// takes the jobs in submission order and hands each to the simulator.
#pragma once

#include <string>

#include "faxsim/FaxSimulator.h"

namespace faxsim {

class FaxPrinterService {
 public:
  FaxPrinterService(std::string printer, FaxSimulator& simulator, int stopFd);

  // Creates the printer when it does not exist yet, puts jobs that an earlier
  // run had taken but not finished back into the queue, and prepares the job
  // directory. Empty on success, else the reason.
  std::string Start();
  // Handles every waiting job, then (unless `once`) waits for more until
  // stopped. Returns 0, or 1 when the journal could not be written (the job
  // is then put back into the queue).
  int Run(bool once);

 private:
  bool HandleWaitingJobs();
  void ReleaseStaleClaims();

  std::string printer_;
  FaxSimulator& simulator_;
  int stopFd_;
  std::string jobsDirectory_;
};

}  // namespace faxsim
