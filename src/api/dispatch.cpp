#include "api/dispatch.h"

#include <algorithm>
#include <array>
#include <exception>

#include "api/app_commands.h"
#include "api/automation_status.h"
#include "hosts/claude_commands.h"
#include "hosts/host_commands.h"
#include "hosts/security_commands.h"
#include "isolation/isolation_commands.h"
#include "jobs/job_files.h"
#include "jobs/run_log.h"
#include "keyinstall/install_key.h"
#include "ssh/ssh_commands.h"
#include "tunnel/tunnel_settings.h"

namespace pelsor {

namespace {

constexpr auto W = CommandThread::window;
constexpr auto K = CommandThread::worker;

constexpr auto kCommands = std::to_array<CommandInfo>({
    {"hosts.list", hosts_list, W, false, "", "the hosts, the deny list and the load error of hosts.toml"},
    {"hosts.save", hosts_save, W, false, R"({"original": name or "", "host": {host fields}})",
     "adds or changes one host (validated; data.saved tells)"},
    {"hosts.delete", hosts_delete, W, false, R"({"name": text})", "removes the named host"},
    {"host.test", host_test, K, false, R"({"name": text} or {"host": {host fields}})",
     "tests the connection (data.ok tells)"},
    {"host.install_key", host_install_key, K, false, R"({"name": text} or {"host": {...}}, "password": text)",
     "registers this PC's key on the host; give the arguments as - to read them from standard input"},
    {"host.run_startup", host_run_startup, K, false, R"({"name": text} or {"host": {...}})",
     "runs the host's after-connect command"},
    {"host.trust_key", host_trust_key, K, false, R"({"name": text} or {"host": {...}})",
     "records the host's key as trusted"},
    {"claude.get", claude_get, W, false, R"({"name": text})", "the host's Claude Code settings"},
    {"claude.set", claude_set, W, false, R"({"name": text, "claude": text, "workdir": text, "permissions": text})",
     "changes the host's Claude Code settings"},
    {"security.get", security_get, W, false, "", "the deny list"},
    {"security.set", security_set, W, false, R"({"list": [pattern, ...]})",
     "replaces the deny list (each pattern validated; data.saved tells)"},
    {"security.reset", security_reset, W, false, "", "returns to the built-in deny list"},
    {"logs.day", logs_day, K, false, R"({"date": "YYYY-MM-DD", "query": text})", "one day of the run log"},
    {"jobs.list", jobs_list, K, false, "", "the background jobs"},
    {"jobs.log", jobs_log, K, false, R"({"id": text})", "one background job's log"},
    {"app.info", app_info, W, false, "", "version and file locations"},
    {"app.status", app_status, W, false, "", "whether the agent runs, and the number of hosts"},
    {"behavior.get", behavior_get, W, false, "", "the manager's behaviour settings"},
    {"tunnel.status", tunnel_status, W, false, "", "the reverse tunnel's state"},
    {"automation.status", automation_status, W, false, "", "the state of the desktop services"},
    {"isolation.close_all", isolation_close_all, W, false, "", "closes every isolated program"},
    {"behavior.set", behavior_set, W, true,
     R"({"stealth": bool, "autostart": bool, "tunnel": bool, "tunnelVia": text, "tunnelPort": number, "hwpGuard": bool, "tunnelNotify": bool} (any of them))",
     "changes the manager's behaviour settings"},
});

// Beside the table: the commands a front end runs with its window (see needs_window).
constexpr auto kWindowCommands = std::to_array<std::string_view>({"pick.file", "pick.folder"});

}  // namespace

std::span<const CommandInfo> command_table() { return kCommands; }

const CommandInfo* find_command(std::string_view name) {
  for (const CommandInfo& command : kCommands)
    if (command.name == name) return &command;
  return nullptr;
}

bool needs_window(std::string_view name) {
  return std::find(kWindowCommands.begin(), kWindowCommands.end(), name) != kWindowCommands.end();
}

bool is_worker_command(std::string_view name) {
  if (needs_window(name)) return true;
  const CommandInfo* command = find_command(name);
  return command && command->thread == CommandThread::worker;
}

CommandResult dispatch_command(AppState& state, std::string_view name, const json& args) {
  const CommandInfo* command = find_command(name);
  if (!command) return std::unexpected("알 수 없는 명령입니다: " + std::string(name));
  try {
    return command->handler(state, args);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("명령을 처리하지 못했습니다: ") + e.what());
  } catch (...) {
    return std::unexpected(std::string("명령을 처리하지 못했습니다."));
  }
}

}  // namespace pelsor
