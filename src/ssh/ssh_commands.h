// host.test, host.trust_key and host.run_startup: commands that act on one host through ssh.
// They run on worker threads and hold the state lock only to look the host up, never while a
// child program runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "command/app_state.h"
#include "command/envelope.h"
#include "hosts/host_commands.h"

namespace pelsor {

struct ProgramCall {
  std::string program;
  std::vector<std::string> args;
};

// What host.test runs: Claude Code's version query, through ssh for an SSH host.
ProgramCall connection_test_call(const HostEntry& entry);

// "842 ms" below a second, else seconds with one decimal: "1.2초".
std::string elapsed_text(long long ms);

// The host's start-up lines: trimmed, without blank lines and "#" comments.
std::vector<std::string> startup_command_lines(std::string_view startup);

// One remote command that runs the lines in order, stops at the first failure and ends by
// printing the completion marker with the folder the session is in.
std::string startup_remote_command(const HostEntry& entry, const std::vector<std::string>& lines);

[[nodiscard]] CommandResult host_test(AppState& state, const json& args);
[[nodiscard]] CommandResult host_run_startup(AppState& state, const json& args);
[[nodiscard]] CommandResult host_trust_key(AppState& state, const json& args);

}  // namespace pelsor
