// pelsor-cmd: runs one command of the command service and prints the reply exactly as the
// settings page would receive it. The running manager of this user runs it when there is one, so
// that only one process writes the settings; otherwise it runs here.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/command_line.h"
#include "api/control_socket.h"
#include "api/request_path.h"
#include "api/startup.h"
#include "command/envelope.h"
#include "keyinstall/password_prompt.h"
#include "platform/env.h"
#include "platform/system.h"

namespace {

using namespace pelsor;

int usage(std::string_view message) {
  std::cerr << "pelsor-cmd: " << message << "\n"
            << "usage: pelsor-cmd [--pretty] <command> [<json arguments> | -]\n"
            << "Try 'pelsor-cmd --help' for the list of commands.\n";
  return kExitUsage;
}

std::string read_stdin() {
  std::istreambuf_iterator<char> begin(std::cin), end;
  return std::string(begin, end);
}

void print_reply(const std::string& reply, bool pretty) {
  if (pretty) {
    json parsed = json::parse(reply, nullptr, false);
    if (!parsed.is_discarded()) {
      std::cout << parsed.dump(2, ' ', false, json::error_handler_t::replace) << "\n" << std::flush;
      return;
    }
  }
  std::cout << reply << "\n" << std::flush;
}

int help(const std::vector<std::string_view>& words) {
  if (words.size() != 2) return usage("help takes one command name");
  auto text = command_help(words[1]);
  if (!text) return usage("unknown command: " + std::string(words[1]));
  std::cout << *text;
  return kExitDone;
}

// Runs the request in this process, on the user's data folder, by the same road as in the manager.
std::string run_here(std::string_view request) {
  auto state = std::make_shared<AppState>();
  load_settings(*state);
  return answer_request(state, request).value_or("");
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): what escapes is a fault; std::terminate reports it loudly.
int main(int argc, char** argv) {
  platform::use_binary_standard_streams();
  // ssh runs this program to ask for a password during key registration: answer and end.
  if (password_prompt_mode_requested()) {
    run_password_prompt_mode(argc, argv);
    return 0;
  }
  const std::vector<std::string> arguments = platform::program_arguments(argc, argv);
  std::vector<std::string_view> words(arguments.begin(), arguments.end());
  bool pretty = false;
  if (!words.empty() && words.front() == "--pretty") {
    pretty = true;
    words.erase(words.begin());
  }
  if (words.size() == 1 && (words[0] == "--help" || words[0] == "-h")) {
    std::cout << pelsor_cmd_help();
    return kExitDone;
  }
  if (words.size() == 1 && words[0] == "--version") {
    std::cout << version_line("pelsor-cmd");
    return kExitDone;
  }
  if (!words.empty() && words[0] == "help") return help(words);
  if (words.empty() || words.size() > 2) return usage("expected a command and at most one JSON argument");
  if (words[0].starts_with("-")) return usage("unknown option: " + std::string(words[0]));

  const std::string name(words[0]);
  json args = nullptr;
  if (words.size() == 2) {
    // "-" reads the arguments from standard input, so a password never shows in the process list.
    const std::string text = words[1] == "-" ? read_stdin() : std::string(words[1]);
    args = json::parse(text, nullptr, false);
    if (args.is_discarded()) return usage("the arguments are not JSON");
  }

  const std::string request = compact_json(json{{"id", 1}, {"cmd", name}, {"args", args}});
  std::optional<std::string> reply = ask_manager(request);
  if (!reply) reply = run_here(request);
  print_reply(*reply, pretty);
  return exit_status_of_reply(*reply);
}
