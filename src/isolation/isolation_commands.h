// The command that closes the isolated processes.
#pragma once

#include "command/app_state.h"
#include "command/envelope.h"

namespace pelsor {

// isolation.close_all: ends every listed process with its descendants; {closed: count}.
[[nodiscard]] CommandResult isolation_close_all(AppState& state, const json& args);

}  // namespace pelsor
