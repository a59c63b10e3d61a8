// PelsorManager.exe: the settings manager's entry on Windows.
#include "app/run_manager.h"
#include "keyinstall/password_prompt.h"

int main(int argc, char** argv) {
  // ssh runs this program as its password prompt during key registration: answer and end, before
  // anything of the manager (instance check, window, threads, files) happens.
  if (pelsor::password_prompt_mode_requested()) {
    pelsor::run_password_prompt_mode(argc, argv);
    return 0;
  }
  return pelsor::run_manager(argc, argv);
}
