// Reading and committing hosts.toml through the shared state. Every function expects the
// state lock to be held by the caller.
#pragma once

#include <expected>
#include <string>

#include "command/app_state.h"

namespace pelsor {

// Re-reads hosts.toml into the state. Never fails; a failure leaves no document and an error.
void load_hosts(AppState& state);

// Re-reads the file when its modification time changed since the last read or write.
void reload_hosts_if_changed(AppState& state);

// The document a changing command starts from (re-read first when the file changed on disk).
// Fails while the file cannot be read, so that an unreadable file is never overwritten.
[[nodiscard]] std::expected<HostsDocument, std::string> hosts_for_change(AppState& state);

// Writes the document (keeping hosts.toml.bak before the first write of the run) and adopts it.
[[nodiscard]] std::expected<void, std::string> commit_hosts(AppState& state, HostsDocument document);

}  // namespace pelsor
