#include "api/automation_status.h"

#include "deskrun/desk_status.h"
#include "isolation/isolated_processes.h"
#include "platform/system.h"
#include "store/activity_log.h"

namespace pelsor {

CommandResult automation_status(AppState& state, const json&) {
  std::lock_guard lock(state.mutex);
  const DeskStatus& desk = desk_status();
  return json{
      {"windows", platform::runs_on_windows()},
      {"hwpGuard", state.behavior.hwp_guard},
      {"hwpLog", ActivityLog::tail(state.data_dir, ActivityFile::hwpguard, 20)},
      {"deskReady", desk.ready.load()},
      {"deskRuns", desk.runs.load()},
      {"tunnelLog", ActivityLog::tail(state.data_dir, ActivityFile::tunnel, 8)},
      {"iso", {{"guard", desk_watcher_running()}, {"procs", isolated_to_json(list_isolated(state.data_dir))}}},
      {"isoLog", ActivityLog::tail(state.data_dir, ActivityFile::isolate, 12)},
  };
}

}  // namespace pelsor
