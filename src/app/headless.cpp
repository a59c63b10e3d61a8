#include "app/headless.h"

#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "api/control_socket.h"
#include "api/startup.h"
#include "app/autostart.h"
#include "app/behavior_flags.h"
#include "app/instance.h"
#include "deskrun/desk_services.h"
#include "platform/session.h"
#include "platform/signals.h"
#include "store/runtime_folder.h"
#include "tunnel/network_restart.h"
#include "tunnel/tunnel.h"

namespace pelsor {

namespace {

// Autostart is a setting of the window program: the headless service keeps its entry in step too.
void apply_autostart(AppState& state) {
  if (auto applied = set_autostart(behavior_flags(state).autostart); !applied)
    deskrun_log("시작 시 실행 설정을 적용하지 못했다: " + applied.error());
}

ControlServerOptions control_options(const std::shared_ptr<AppState>& state) {
  ControlServerOptions options;
  options.state = state;
  options.log = deskrun_log;
  options.after_behavior_change = [state] { apply_autostart(*state); };
  return options;
}

void stop_tunnel(AppState& state) {
  std::lock_guard lock(state.mutex);
  configure_tunnel(state.tunnel, std::nullopt);
}

}  // namespace

int run_headless() {
  // Before any thread starts, so that every thread leaves SIGTERM and SIGINT to the wait below.
  platform::hold_end_requests();
  auto runtime = prepare_socket_folder(deskrun_log);
  InstanceClaim instance = claim_instance(runtime ? std::optional(*runtime) : std::nullopt, InstanceKind::headless);
  if (!instance.first) {
    std::cerr << "Pelsor 관리자가 이미 실행 중입니다: " << instance_holder_text(instance.holder) << "\n";
    return 1;
  }

  auto state = std::make_shared<AppState>();
  load_settings(*state, supervisor_thread_launcher());
  // The autostart entry follows the program when it was moved.
  if (behavior_flags(*state).autostart) (void)set_autostart(true);  // NOLINT(bugprone-unused-return-value): best effort
  {
    std::jthread desk = start_desk_services();
    std::jthread control = start_control_server(control_options(state));
    NetworkRestart network(state->tunnel);
    platform::wait_for_end_request();
  }  // both servers stop here and remove their socket files, and the network watch ends
  stop_tunnel(*state);
  return 0;
}

}  // namespace pelsor
