// What every run of the manager holds, with a window or without (the headless service): the
// desktop run socket, the settings with the tunnel, the network watch and pelsor-cmd's control
// socket, started in that order and stopped by the quit.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "app/autostart.h"
#include "app/behavior_flags.h"
#include "command/app_state.h"
#include "tunnel/network_restart.h"

namespace pelsor {

// Ids of the tray menu items that do something.
inline constexpr std::string_view kMenuOpen = "open";
inline constexpr std::string_view kMenuStealth = "stealth";
inline constexpr std::string_view kMenuQuit = "quit";

// The tray's first item shows the version.
inline constexpr std::string_view kMenuVersionText = "Pelsor 설정 " PELSOR_VERSION;

// After the tray's stealth toggle, or a behaviour change served through the control socket, the
// page shows the settings again without a reload: the page's one entry point for it
// (ui/index.html). The page tests run this very text.
inline constexpr std::string_view kRefreshBehaviorScript = "window.pelsor.refreshBehavior()";

class ManagerRun {
 public:
  ManagerRun() = default;
  // Over a state loaded elsewhere; nothing is started.
  explicit ManagerRun(std::shared_ptr<AppState> state);

  // The desktop run socket: first of all, so that it serves the agent also while a later step of
  // a front end ends start-up.
  void start_desk_services();

  // The data folder and both settings files read, the tunnel started when it is switched on, then
  // the behaviour flags; with autostart on, the entry is written again so that it follows a moved
  // program (a failure is ignored). Then the watch that replaces the tunnel's ssh after a network
  // change.
  void load_settings(const AutostartWriter& write_autostart = set_autostart);

  // A network event that the front end learns of itself (Windows' resume after a sleep).
  void report_network(platform::NetworkEvent event) { network_->report(event); }

  // pelsor-cmd's control socket; `after_behavior_change` runs on its connection threads.
  void serve_control(std::function<void()> after_behavior_change);

  // pelsor-cmd's commands: no new one is taken, and those running finish, so none is cut off
  // half-way (a half-run key installation) and none starts the tunnel again after a quit.
  void stop_control();

  // The quit: the control socket as above, then the tunnel and its ssh.
  void stop();

  const std::shared_ptr<AppState>& state() const { return state_; }
  // As saved at start-up.
  BehaviorFlags start_flags() const { return start_flags_; }

 private:
  std::shared_ptr<AppState> state_;
  BehaviorFlags start_flags_;
  std::jthread desk_;
  std::unique_ptr<NetworkRestart> network_;
  std::jthread control_;
};

// Stops the tunnel and its ssh.
void stop_tunnel(AppState& state);

// The tray's "터널 다시 연결" item: replaces the tunnel's ssh now, without the back-off.
void reconnect_tunnel(AppState& state);

}  // namespace pelsor
