// pelsor-manager: the settings manager's entry.
#include <iostream>
#include <string_view>

#include "api/command_line.h"
#include "app/headless.h"
#include "app/run_manager.h"
#include "keyinstall/password_prompt.h"

int main(int argc, char** argv) {
  // ssh runs this program as its password prompt during key registration: answer and end, before
  // anything of the manager (instance check, display, threads, files) happens.
  if (pelsor::password_prompt_mode_requested()) {
    pelsor::run_password_prompt_mode(argc, argv);
    return 0;
  }
  // Asked before anything of the manager starts, so none of them touches the data folder.
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (argc == 2 && (first == "--help" || first == "-h")) {
    std::cout << pelsor::pelsor_manager_help();
    return 0;
  }
  if (argc == 2 && first == "--version") {
    std::cout << pelsor::version_line("pelsor-manager");
    return 0;
  }
  if (argc == 2 && first == "--headless") return pelsor::run_headless();
  return pelsor::run_manager(argc, argv);
}
