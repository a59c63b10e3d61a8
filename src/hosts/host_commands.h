// hosts.list, hosts.save, hosts.delete and the host helpers other commands reuse.
#pragma once

#include "command/app_state.h"
#include "command/envelope.h"

namespace pelsor {

json host_to_json(const HostEntry& entry);
json hosts_to_json(const std::optional<HostsDocument>& document);

// Copies the members of a JSON object onto the entry: strings and booleans of the right type only.
void apply_host_fields(HostEntry& entry, const json& object);

// The host a command is about (args.host when it is an object, else args.name), as an
// independent copy with its jump host resolved one level. Expects the lock to be held.
[[nodiscard]] std::expected<HostEntry, std::string> lookup_host(AppState& state, const json& args);

// lookup_host with the state lock taken for the lookup only: for commands that then run a child
// program without holding the lock.
[[nodiscard]] std::expected<HostEntry, std::string> lookup_host_briefly(AppState& state, const json& args);

[[nodiscard]] CommandResult hosts_list(AppState& state, const json& args);
[[nodiscard]] CommandResult hosts_save(AppState& state, const json& args);
[[nodiscard]] CommandResult hosts_delete(AppState& state, const json& args);

// hosts.save for a caller that already holds the state lock.
[[nodiscard]] CommandResult hosts_save_locked(AppState& state, const json& args);

}  // namespace pelsor
