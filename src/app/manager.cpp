#include "app/manager.h"

#include <mutex>
#include <optional>

#include "api/control_socket.h"
#include "api/startup.h"
#include "app/tunnel_tray.h"
#include "deskrun/desk_services.h"
#include "tunnel/tunnel.h"

namespace pelsor {

ManagerRun::ManagerRun(std::shared_ptr<AppState> state) : state_(std::move(state)) {
  start_flags_ = behavior_flags(*state_);
}

void ManagerRun::start_desk_services() { desk_ = pelsor::start_desk_services(); }

void ManagerRun::load_settings(const AutostartWriter& write_autostart) {
  state_ = std::make_shared<AppState>();
  pelsor::load_settings(*state_, supervisor_thread_launcher());
  start_flags_ = behavior_flags(*state_);
  if (start_flags_.autostart) (void)write_autostart(true);  // NOLINT(bugprone-unused-return-value): best effort
  network_ = std::make_unique<NetworkRestart>(state_->tunnel);
}

void ManagerRun::serve_control(std::function<void()> after_behavior_change) {
  ControlServerOptions options;
  options.state = state_;
  options.log = deskrun_log;
  options.after_behavior_change = std::move(after_behavior_change);
  control_ = start_control_server(std::move(options));
}

void ManagerRun::stop_control() { control_ = {}; }

void ManagerRun::stop() {
  stop_control();
  stop_tunnel(*state_);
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
