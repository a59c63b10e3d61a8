// For a child between fork and exec: ignored and blocked signals survive exec, so the program
// starts with the defaults only when the child resets them. Async-signal-safe.
#pragma once

#include <signal.h>

namespace pelsor::platform {

inline void reset_signals_for_exec() {
  struct sigaction defaults{};
  defaults.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) (void)::sigaction(sig, &defaults, nullptr);
  sigset_t none;
  sigemptyset(&none);
  (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace pelsor::platform
