// pelsor-cmd: runs one command of the command service against the user's data folder and prints
// the reply exactly as the settings page would receive it.
#include <cstdio>
#include <iostream>
#include <string>

#include "api/dispatch.h"
#include "api/envelope.h"
#include "api/startup.h"

namespace {

int usage(const char* message) {
  std::cerr << "pelsor-cmd: " << message << "\n"
            << "usage: pelsor-cmd <command> [<json arguments>]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pelsor;
  if (argc < 2 || argc > 3) return usage("expected a command and at most one JSON argument");
  const std::string name = argv[1];
  json args = nullptr;
  if (argc == 3) {
    args = json::parse(argv[2], nullptr, false);
    if (args.is_discarded()) return usage("the arguments are not JSON");
  }

  AppState state;
  load_settings(state);
  CommandResult result = dispatch_command(state, name, args);
  std::cout << reply_text(result) << "\n" << std::flush;
  return result ? 0 : 1;
}
