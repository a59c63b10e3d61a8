#include "app/manager.h"

#include <mutex>
#include <optional>

#include "api/dispatch.h"
#include "api/startup.h"
#include "app/tunnel_tray.h"
#include "tunnel/tunnel.h"

namespace pelsor {

ManagerStart start_manager(const AutostartWriter& set_autostart) {
  ManagerStart start;
  start.state = std::make_shared<AppState>();
  load_settings(*start.state, supervisor_thread_launcher());
  start.flags = behavior_flags(*start.state);
  if (start.flags.autostart) (void)set_autostart(true);  // NOLINT(bugprone-unused-return-value): best effort
  return start;
}

void apply_behavior(AppState& state, const BehaviorTargets& targets) {
  BehaviorFlags flags = behavior_flags(state);
  targets.set_taskbar_entry(!flags.stealth);
  targets.set_stealth_mark(flags.stealth);
  if (auto applied = targets.set_autostart(flags.autostart); !applied)
    targets.show_error("시작 시 실행 설정을 적용하지 못했습니다.\n" + applied.error());
}

void toggle_stealth(AppState& state, bool wish, const BehaviorTargets& targets) {
  json args = json::object();
  args["stealth"] = wish;
  (void)dispatch_command(state, "behavior.set", args);  // NOLINT(bugprone-unused-return-value): applied below
  apply_behavior(state, targets);
}

void stop_tunnel(AppState& state) {
  std::lock_guard lock(state.mutex);
  configure_tunnel(state.tunnel, std::nullopt);
}

void reconnect_tunnel(AppState& state) {
  std::lock_guard lock(state.mutex);
  restart_tunnel_now(state.tunnel, kReconnectReason);
}

}  // namespace pelsor
