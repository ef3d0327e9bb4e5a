// Outcome of a print-system call that can fail for reasons a person must read.
#pragma once

#include <cstdint>
#include <string>

namespace print {

struct PrintResult {
  bool ok = false;
  std::string error;    // why it failed, for the activity list and logs
  uint64_t jobId = 0;   // set when a job was submitted

  static PrintResult Success(uint64_t jobId = 0) { return {true, {}, jobId}; }
  static PrintResult Failure(std::string why) { return {false, std::move(why), 0}; }
};

}  // namespace print
