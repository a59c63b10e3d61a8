#include "isolation/isolation_commands.h"

#include "isolation/isolated_processes.h"
#include "platform/process_list.h"

namespace pelsor {

CommandResult isolation_close_all(AppState& state, const json&) {
  std::lock_guard lock(state.mutex);
  std::uint64_t closed = 0;
  // An entry that an earlier entry's tree kill has ended is skipped, not killed again by its id:
  // the system may already have given that id to another process (Windows does so at once), and
  // the kill would end that one instead.
  for (const IsolatedProcess& process : list_isolated(state.data_dir))
    if (still_running(process) && platform::kill_process_tree(process.pid)) ++closed;
  return json{{"closed", closed}};
}

}  // namespace pelsor
