// Reading and committing hosts.toml through the shared state. Every function expects the
// state lock to be held by the caller.
#pragma once

#include <expected>
#include <string>

#include "command/app_state.h"
#include "store/data_lock.h"

namespace pelsor {

// Re-reads hosts.toml into the state. Never fails; a failure leaves no document and an error.
void load_hosts(AppState& state);

// Re-reads the file when it changed since the last read or write (its time, size or identity).
void reload_hosts_if_changed(AppState& state);

// A change in progress: the document it starts from, and the data folder's lock, held until
// the change is committed or dropped.
struct HostsChange {
  HostsDocument document;
  DataFolderLock lock;
};

// Takes the data folder's lock and gives the document a changing command starts from (re-read
// first when the file changed on disk). Fails while the file cannot be read, so that an
// unreadable file is never overwritten.
[[nodiscard]] std::expected<HostsChange, std::string> hosts_for_change(AppState& state);

// Writes the changed document (keeping hosts.toml.bak before the first write of the run), adopts
// it and ends the change.
[[nodiscard]] std::expected<void, std::string> commit_hosts(AppState& state, HostsChange change);

}  // namespace pelsor
