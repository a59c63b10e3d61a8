#include "api/dispatch.h"

#include <array>
#include <exception>

#include "api/app_commands.h"
#include "hosts/claude_commands.h"
#include "hosts/host_commands.h"
#include "hosts/security_commands.h"
#include "ssh/ssh_commands.h"
#include "api/automation_status.h"
#include "isolation/isolation_commands.h"
#include "jobs/job_files.h"
#include "jobs/run_log.h"
#include "keyinstall/install_key.h"
#include "tunnel/tunnel_settings.h"

namespace pelsor {

namespace {

constexpr auto W = CommandThread::window;
constexpr auto K = CommandThread::worker;

constexpr auto kCommands = std::to_array<CommandInfo>({
    {"hosts.list", hosts_list, W},
    {"hosts.save", hosts_save, W},
    {"hosts.delete", hosts_delete, W},
    {"host.test", host_test, K},
    {"host.install_key", host_install_key, K},
    {"host.run_startup", host_run_startup, K},
    {"host.trust_key", host_trust_key, K},
    {"claude.get", claude_get, W},
    {"claude.set", claude_set, W},
    {"security.get", security_get, W},
    {"security.set", security_set, W},
    {"security.reset", security_reset, W},
    {"logs.day", logs_day, K},
    {"jobs.list", jobs_list, K},
    {"jobs.log", jobs_log, K},
    {"app.info", app_info, W},
    {"app.status", app_status, W},
    {"behavior.get", behavior_get, W},
    {"tunnel.status", tunnel_status, W},
    {"automation.status", automation_status, W},
    {"isolation.close_all", isolation_close_all, W},
    {"behavior.set", behavior_set, W, true},
});

}  // namespace

std::span<const CommandInfo> command_table() { return kCommands; }

const CommandInfo* find_command(std::string_view name) {
  for (const CommandInfo& command : kCommands)
    if (command.name == name) return &command;
  return nullptr;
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
