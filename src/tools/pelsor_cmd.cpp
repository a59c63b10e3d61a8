// pelsor-cmd: runs one command of the command service against the user's data folder and prints
// the reply exactly as the settings page would receive it.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "api/dispatch.h"
#include "command/envelope.h"
#include "api/startup.h"
#include "keyinstall/password_prompt.h"

namespace {

int usage(const char* message) {
  std::cerr << "pelsor-cmd: " << message << "\n"
            << "usage: pelsor-cmd <command> [<json arguments> | -]\n";
  return 2;
}

std::string read_stdin() {
  std::istreambuf_iterator<char> begin(std::cin), end;
  return std::string(begin, end);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pelsor;
  // ssh runs this program to ask for a password during key registration: answer and end.
  if (password_prompt_mode_requested()) {
    run_password_prompt_mode(argc, argv);
    return 0;
  }
  if (argc < 2 || argc > 3) return usage("expected a command and at most one JSON argument");
  const std::string name = argv[1];
  json args = nullptr;
  if (argc == 3) {
    // "-" reads the arguments from standard input, so a password never shows in the process list.
    const std::string text = std::string(argv[2]) == "-" ? read_stdin() : std::string(argv[2]);
    args = json::parse(text, nullptr, false);
    if (args.is_discarded()) return usage("the arguments are not JSON");
  }

  AppState state;
  load_settings(state);
  CommandResult result = dispatch_command(state, name, args);
  std::cout << reply_text(result) << "\n" << std::flush;
  return result ? 0 : 1;
}
