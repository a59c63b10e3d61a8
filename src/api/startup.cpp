#include "api/startup.h"

#include "hosts/hosts_state.h"
#include "hwpguard/guard_switch.h"
#include "store/activity_log.h"
#include "store/behavior_file.h"
#include "store/data_dir.h"
#include "tunnel/tunnel_settings.h"

namespace pelsor {

void load_settings(AppState& state, TunnelLauncher launch) {
  std::lock_guard lock(state.mutex);
  auto prepared = prepare_data_dir();
  state.data_dir = prepared.dir;
  state.notes = prepared.notes;
  load_hosts(state);
  LoadedBehavior loaded = load_behavior(state.data_dir);
  state.behavior = std::move(loaded.settings);
  if (loaded.note) state.notes.push_back(std::move(*loaded.note));
  hwp_guard_switch().store(state.behavior.hwp_guard);
  // The host screen shows this error itself, so it is logged but not made a note.
  if (state.hosts_error) ActivityLog::append(ActivityFile::tunnel, "hosts.toml 을 읽지 못했다: " + *state.hosts_error);
  attach_tunnel(state, std::move(launch));
  apply_tunnel_settings(state);
}

}  // namespace pelsor
