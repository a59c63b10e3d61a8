// automation.status: the state of the desktop services for the page's automation card.
#pragma once

#include "command/app_state.h"
#include "command/envelope.h"

namespace pelsor {

[[nodiscard]] CommandResult automation_status(AppState& state, const json& args);

}  // namespace pelsor
