#include "app/headless.h"

#include <iostream>
#include <optional>

#include "app/autostart.h"
#include "app/behavior_flags.h"
#include "app/instance.h"
#include "app/manager.h"
#include "deskrun/desk_services.h"
#include "platform/signals.h"
#include "store/runtime_folder.h"

namespace pelsor {

namespace {

// Autostart is a setting of the window program: the headless service keeps its entry in step too.
void apply_autostart(AppState& state) {
  if (auto applied = set_autostart(behavior_flags(state).autostart); !applied)
    deskrun_log("시작 시 실행 설정을 적용하지 못했다: " + applied.error());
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

  ManagerRun run;
  run.start_desk_services();
  run.load_settings();
  run.serve_control([state = run.state()] { apply_autostart(*state); });
  platform::wait_for_end_request();
  run.stop();
  return 0;  // the desktop run socket and the network watch end with `run`, removing the socket files
}

}  // namespace pelsor
