// Real processes for tests that look at the process list: a chain of sleeping generations, each
// the child of the one before, the first a child of the test. Whatever is left is killed at the end.
#pragma once

#include <sys/types.h>

#include <vector>

namespace pelsor::test {

class ProcessChain {
 public:
  // generations >= 1: the first process and its descendants, one per generation.
  explicit ProcessChain(int generations);
  ~ProcessChain();
  ProcessChain(const ProcessChain&) = delete;
  ProcessChain& operator=(const ProcessChain&) = delete;

  // Oldest first.
  const std::vector<pid_t>& pids() const { return pids_; }
  pid_t operator[](size_t generation) const { return pids_.at(generation); }

  // Collects the first process once it has ended; true when it was killed by SIGKILL.
  bool reap_killed_root();

 private:
  std::vector<pid_t> pids_;
  bool reaped_ = false;
};

}  // namespace pelsor::test
