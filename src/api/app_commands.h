// app.info, app.status, behavior.get and behavior.set.
#pragma once

#include <string>
#include <vector>

#include "command/app_state.h"
#include "command/envelope.h"

namespace pelsor {

extern const char* const kAppVersion;

[[nodiscard]] CommandResult app_info(AppState& state, const json& args);
[[nodiscard]] CommandResult app_status(AppState& state, const json& args);
[[nodiscard]] CommandResult behavior_get(AppState& state, const json& args);
[[nodiscard]] CommandResult behavior_set(AppState& state, const json& args);

// True when one of the program names is the agent's ("pelsor", or the older "pelsory"),
// compared lower-cased and without one ".exe" ending.
bool is_agent_running(const std::vector<std::string>& process_names);

// The behaviour object the page shows.
json behavior_to_json(const BehaviorSettings& settings);

}  // namespace pelsor
