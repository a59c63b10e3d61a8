// The command table of the command service.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "command/app_state.h"
#include "command/envelope.h"

namespace pelsor {

// Where a command runs in a program with a window: quick ones on the window thread under the
// state lock, slow ones (ssh processes, file scans) on a worker thread of their own.
enum class CommandThread : std::uint8_t { window, worker };

using CommandHandler = CommandResult (*)(AppState&, const json&);

struct CommandInfo {
  std::string_view name;
  CommandHandler handler;
  CommandThread thread;
  // The program's own behaviour (window, tray, guard, tunnel) follows the settings again after it.
  bool changes_behavior = false;
  // For the command line's help: the argument object's members, and what the command does.
  std::string_view arguments;
  std::string_view summary;
};

// Every command of the command service, in the order of the command table.
std::span<const CommandInfo> command_table();

// The table entry of the name (compared byte for byte), or nothing.
const CommandInfo* find_command(std::string_view name);

// The commands that need the window: its file dialogs, pick.file and pick.folder (compared byte
// for byte). They are no rows of the command table, since only a front end with a window can run
// them; the request path hands them to that front end (api/request_path.h).
bool needs_window(std::string_view name);

// The commands whose work is slow (ssh processes, file scans, dialogs): the worker rows of the
// command table and the window's commands.
bool is_worker_command(std::string_view name);

// Runs the named command. Unknown names fail with "알 수 없는 명령입니다: " and the name; an
// unexpected internal error in a handler becomes a failure reply instead of ending the program.
[[nodiscard]] CommandResult dispatch_command(AppState& state, std::string_view name, const json& args);

}  // namespace pelsor
