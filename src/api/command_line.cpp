#include "api/command_line.h"

#include "api/dispatch.h"

namespace pelsor {

namespace {

bool member_is_false(const json& data, const char* name) {
  auto it = data.find(name);
  return it != data.end() && it->is_boolean() && !it->get<bool>();
}

std::string command_line_of(const CommandInfo& command) {
  std::string text = "  " + std::string(command.name);
  if (!command.arguments.empty()) text += " '" + std::string(command.arguments) + "'";
  return text + "\n      " + std::string(command.summary) + "\n";
}

}  // namespace

bool data_reports_failure(const json& data) {
  return data.is_object() && (member_is_false(data, "saved") || member_is_false(data, "ok"));
}

int exit_status(const CommandResult& result) {
  if (!result) return kExitFailed;
  return data_reports_failure(*result) ? kExitDataFailure : kExitDone;
}

int exit_status_of_reply(std::string_view reply) {
  json parsed = json::parse(reply, nullptr, false);
  if (!parsed.is_object()) return kExitFailed;
  auto ok = parsed.find("ok");
  if (ok == parsed.end() || !ok->is_boolean() || !ok->get<bool>()) return kExitFailed;
  auto data = parsed.find("data");
  return data != parsed.end() && data_reports_failure(*data) ? kExitDataFailure : kExitDone;
}

std::string pelsor_cmd_help() {
  std::string text =
      "usage: pelsor-cmd [--pretty] <command> [<json arguments> | -]\n"
      "       pelsor-cmd help <command>\n"
      "       pelsor-cmd --help | --version\n"
      "\n"
      "Runs one command of the Pelsor settings manager and prints its reply as JSON:\n"
      "{\"data\":...,\"ok\":true} or {\"error\":\"...\",\"ok\":false}. When the manager runs for this\n"
      "user, the command runs in the manager (which then shows the change at once); otherwise\n"
      "it runs here, against ~/.pelsor. \"-\" reads the arguments from standard input.\n"
      "\n"
      "  --pretty   print the reply indented\n"
      "\n"
      "exit status:\n"
      "  0  the command did what was asked\n"
      "  1  the reply says \"ok\": false (the message is in \"error\")\n"
      "  2  the command line was not usable\n"
      "  3  the command ran but its data reports a failure: \"saved\": false or \"ok\": false\n"
      "     inside \"data\" (a refused change, a failed test, registration or trust, a failed\n"
      "     after-connect command)\n"
      "\n"
      "commands:\n";
  for (const CommandInfo& command : command_table()) text += command_line_of(command);
  return text;
}

std::optional<std::string> command_help(std::string_view name) {
  const CommandInfo* command = find_command(name);
  if (!command) return std::nullopt;
  std::string text = "usage: pelsor-cmd " + std::string(command->name);
  text += command->arguments.empty() ? "\n" : " '" + std::string(command->arguments) + "'\n";
  text += "\n" + std::string(command->summary) + "\n";
  if (command->arguments.empty()) text += "It takes no arguments.\n";
  return text;
}

std::string pelsor_manager_help() {
  return "usage: pelsor-manager [--background | --headless]\n"
         "       pelsor-manager --help | --version\n"
         "\n"
         "The Pelsor settings manager: the settings window with its tray icon, the reverse SSH\n"
         "tunnel and the desktop services. One manager runs per user.\n"
         "\n"
         "  --background  start with the window hidden in the tray\n"
         "  --headless    run without window, tray or web view: settings, tunnel, desktop run\n"
         "                socket and the control socket of pelsor-cmd; ends on SIGTERM or SIGINT\n";
}

std::string version_line(std::string_view program) { return std::string(program) + " " PELSOR_VERSION "\n"; }

}  // namespace pelsor
