// What the command-line programs say about themselves, and the exit status of a command.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "command/envelope.h"

namespace pelsor {

// pelsor-cmd's exit statuses.
inline constexpr int kExitDone = 0;         // the command did what was asked
inline constexpr int kExitFailed = 1;       // the reply says ok false
inline constexpr int kExitUsage = 2;        // the command line was not usable
inline constexpr int kExitDataFailure = 3;  // the command ran, its data reports a failure

// True when a successful reply's data reports that nothing was done: `saved` false (a refused
// hosts.save, claude.set or security.set) or `ok` false (a failed test, registration, trust or
// after-connect command).
bool data_reports_failure(const json& data);

int exit_status(const CommandResult& result);

// The exit status for a reply text as the manager sends it; a reply that cannot be read counts as failed.
int exit_status_of_reply(std::string_view reply);

// pelsor-cmd --help: usage, exit statuses and every command of the command table with its arguments.
std::string pelsor_cmd_help();

// pelsor-cmd help <command>; nothing for a name that is not a command.
std::optional<std::string> command_help(std::string_view name);

// pelsor-manager --help.
std::string pelsor_manager_help();

// The --version line of either program.
std::string version_line(std::string_view program);

}  // namespace pelsor
