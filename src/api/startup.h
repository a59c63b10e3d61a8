// Loading the settings into a fresh state, shared by the manager's start-up and pelsor-cmd.
#pragma once

#include "api/app_state.h"

namespace pelsor {

// Prepares the data folder and reads hosts.toml and manager.toml into the state, collecting the
// start-up notes; failed reads of either file are logged to tunnel.log. Sets the dialog guard's
// switch from the settings.
void load_settings(AppState& state);

}  // namespace pelsor
