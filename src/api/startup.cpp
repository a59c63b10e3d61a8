#include "api/startup.h"

#include "api/hosts_state.h"
#include "store/data_dir.h"

namespace pelsor {

void load_settings(AppState& state) {
  std::lock_guard lock(state.mutex);
  auto prepared = prepare_data_dir();
  state.data_dir = prepared.dir;
  state.notes = prepared.notes;
  load_hosts(state);
}

}  // namespace pelsor
