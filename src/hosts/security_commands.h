// security.get, security.set, security.reset: the deny list of hosts.toml.
#pragma once

#include <string>
#include <vector>

#include "command/app_state.h"
#include "command/envelope.h"

namespace pelsor {

// The list the agent falls back on when hosts.toml has no deny key.
const std::vector<std::string>& default_deny_patterns();

// {list, custom} for a document.
json policy_to_json(const HostsDocument& document);

// The engine's one-line complaint about a pattern, or nothing when it compiles.
std::optional<std::string> pattern_error(const std::string& pattern);

[[nodiscard]] CommandResult security_get(AppState& state, const json& args);
[[nodiscard]] CommandResult security_set(AppState& state, const json& args);
[[nodiscard]] CommandResult security_reset(AppState& state, const json& args);

}  // namespace pelsor
