// The one shared state record that every command works on, guarded by one lock.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "store/behavior_file.h"
#include "store/hosts_file.h"

namespace pelsor {

struct TunnelState;  // tunnel/tunnel.h

struct AppState {
  // Taken by every command that reads or changes the members below, for its whole work.
  std::mutex mutex;

  std::filesystem::path data_dir;
  std::vector<std::string> notes;  // start-up notes, shown on the host screen
  BehaviorSettings behavior;       // manager.toml as last read or written

  std::optional<HostsDocument> hosts;  // absent when hosts.toml could not be read
  std::optional<std::string> hosts_error;
  std::optional<platform::FileIdentity> hosts_identity;  // of the file last read or written
  bool hosts_backup_done = false;

  std::string tunnel_problem;           // why the tunnel settings cannot be used; empty when they can
  std::shared_ptr<TunnelState> tunnel;  // its own lock, always taken after this one

  // Runs (with the lock held) after every successful write of hosts.toml, so that the reverse
  // tunnel can pick up a change of its host. Empty while no tunnel supervisor is attached.
  std::function<void(AppState&)> after_hosts_commit;

  std::filesystem::path hosts_path() const { return data_dir / "hosts.toml"; }
};

}  // namespace pelsor
