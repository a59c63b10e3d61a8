#include "isolation/isolation_commands.h"

#include "isolation/isolated_processes.h"
#include "platform/process_list.h"

namespace pelsor {

CommandResult isolation_close_all(AppState& state, const json&) {
  std::lock_guard lock(state.mutex);
  std::uint64_t closed = 0;
  // An entry ended already with an earlier entry's tree is not counted again.
  for (const IsolatedProcess& process : list_isolated(state.data_dir))
    if (platform::kill_process_tree(process.pid)) ++closed;
  return json{{"closed", closed}};
}

}  // namespace pelsor
