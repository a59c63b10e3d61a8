// Stands in for the manager in the tunnel tests: loads the settings of $HOME with the real tunnel
// supervisor, says it is ready, and waits until it is killed.
#include <unistd.h>

#include <iostream>

#include "api/startup.h"
#include "command/app_state.h"

int main() {
  pelsor::AppState state;
  pelsor::load_settings(state, pelsor::supervisor_thread_launcher());
  std::cout << "ready" << std::endl;
  for (;;) ::pause();
}
