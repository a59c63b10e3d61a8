#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>

namespace pelsor::platform {

namespace {

sigset_t end_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

void hold_end_requests() {
  sigset_t set = end_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void wait_for_end_request() {
  sigset_t set = end_signals();
  int received = 0;
  while (sigwait(&set, &received) != 0) {
  }
}

}  // namespace pelsor::platform
