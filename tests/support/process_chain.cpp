#include "support/process_chain.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace pelsor::test {

ProcessChain::ProcessChain(int generations) {
  int report[2];
  if (::pipe(report) != 0) throw std::runtime_error("pipe failed");
  pid_t root = ::fork();
  if (root < 0) throw std::runtime_error("fork failed");
  if (root == 0) {
    ::close(report[0]);
    for (int generation = 0;; ++generation) {
      pid_t self = ::getpid();
      (void)!::write(report[1], &self, sizeof self);
      if (generation + 1 == generations) break;
      pid_t child = ::fork();
      if (child != 0) break;  // this generation stays; the child goes on with the next one
    }
    ::close(report[1]);
    for (;;) ::pause();
  }
  ::close(report[1]);
  for (int i = 0; i < generations; ++i) {
    pid_t pid = 0;
    if (::read(report[0], &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid)) break;
    pids_.push_back(pid);
  }
  ::close(report[0]);
  if (static_cast<int>(pids_.size()) != generations) throw std::runtime_error("chain incomplete");
}

bool ProcessChain::reap_killed_root() {
  int status = 0;
  if (::waitpid(pids_.front(), &status, 0) != pids_.front()) return false;
  reaped_ = true;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

ProcessChain::~ProcessChain() {
  if (reaped_) return;
  for (pid_t pid : pids_) ::kill(pid, SIGKILL);
  ::waitpid(pids_.front(), nullptr, 0);
}

}  // namespace pelsor::test
