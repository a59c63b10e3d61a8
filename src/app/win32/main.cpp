// PelsorManager.exe: the settings manager's entry on Windows.
#include <string>
#include <vector>

#include "app/win32/shell.h"
#include "keyinstall/password_prompt.h"
#include "platform/env.h"

int main(int argc, char** argv) {
  // ssh runs this program as its password prompt during key registration: answer and end, before
  // anything of the manager (instance check, window, threads, files) happens.
  if (pelsor::password_prompt_mode_requested()) {
    pelsor::run_password_prompt_mode(argc, argv);
    return 0;
  }
  return pelsor::run_manager(pelsor::platform::program_arguments(argc, argv));
}
