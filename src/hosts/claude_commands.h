// claude.get and claude.set: a host's Claude Code program, working folder and permission mode.
#pragma once

#include "command/app_state.h"
#include "command/envelope.h"

namespace pelsor {

// {claude, workdir, permissions}; an empty permission mode reads as "skip", the agent's default.
[[nodiscard]] CommandResult claude_get(AppState& state, const json& args);

// Stores the three settings through hosts.save and returns its reply unchanged.
[[nodiscard]] CommandResult claude_set(AppState& state, const json& args);

}  // namespace pelsor
