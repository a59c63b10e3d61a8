#include "api/dispatch.h"

#include <array>
#include <exception>

#include "api/app_commands.h"
#include "api/claude_commands.h"
#include "api/host_commands.h"
#include "api/security_commands.h"
#include "api/ssh_commands.h"
#include "hwpguard/automation_status.h"
#include "isolation/isolation_commands.h"
#include "jobs/job_files.h"
#include "jobs/run_log.h"
#include "keyinstall/install_key.h"
#include "tunnel/tunnel_settings.h"

namespace pelsor {

namespace {

using Handler = CommandResult (*)(AppState&, const json&);

struct Command {
  std::string_view name;
  Handler handler;
};

// In the order of the command table; names are compared byte for byte.
constexpr auto kCommands = std::to_array<Command>({
    {"hosts.list", hosts_list},
    {"hosts.save", hosts_save},
    {"hosts.delete", hosts_delete},
    {"host.test", host_test},
    {"host.install_key", host_install_key},
    {"host.run_startup", host_run_startup},
    {"host.trust_key", host_trust_key},
    {"claude.get", claude_get},
    {"claude.set", claude_set},
    {"security.get", security_get},
    {"security.set", security_set},
    {"security.reset", security_reset},
    {"logs.day", logs_day},
    {"jobs.list", jobs_list},
    {"jobs.log", jobs_log},
    {"app.info", app_info},
    {"app.status", app_status},
    {"behavior.get", behavior_get},
    {"tunnel.status", tunnel_status},
    {"automation.status", automation_status},
    {"isolation.close_all", isolation_close_all},
    {"behavior.set", behavior_set},
});

}  // namespace

CommandResult dispatch_command(AppState& state, std::string_view name, const json& args) {
  for (const Command& command : kCommands) {
    if (command.name != name) continue;
    try {
      return command.handler(state, args);
    } catch (const std::exception& e) {
      return std::unexpected(std::string("명령을 처리하지 못했습니다: ") + e.what());
    } catch (...) {
      return std::unexpected(std::string("명령을 처리하지 못했습니다."));
    }
  }
  return std::unexpected("알 수 없는 명령입니다: " + std::string(name));
}

}  // namespace pelsor
