// The tunnel as the settings describe it: the host named by tunnel_via and the two ports.
#pragma once

#include "command/app_state.h"
#include "command/envelope.h"
#include "tunnel/tunnel.h"

namespace pelsor {

// Builds the program's tunnel state and ties it to hosts.toml, so that a change of the tunnel's
// host is picked up. `launch` starts supervisors; empty records the settings without running ssh.
void attach_tunnel(AppState& state, TunnelLauncher launch);

// Checks the settings and switches the tunnel to them (or off). Expects the AppState lock.
void apply_tunnel_settings(AppState& state);

// The tunnel.status command.
[[nodiscard]] CommandResult tunnel_status(AppState& state, const json& args);

}  // namespace pelsor
