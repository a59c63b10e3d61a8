// Loading the settings into a fresh state, shared by the manager's start-up and pelsor-cmd.
#pragma once

#include "command/app_state.h"
#include "tunnel/tunnel.h"

namespace pelsor {

// Prepares the data folder and reads hosts.toml and manager.toml into the state, collecting the
// start-up notes; failed reads of either file are logged to tunnel.log. Then sets the guard switch
// and applies the tunnel settings; `launch` starts the tunnel's supervisor (empty: the settings
// are recorded and no ssh runs, as pelsor-cmd wants).
void load_settings(AppState& state, TunnelLauncher launch = {});

}  // namespace pelsor
