// automation.status: the state of the desktop services for the page's automation card.
#pragma once

#include "api/app_state.h"
#include "api/envelope.h"

namespace pelsor {

CommandResult automation_status(AppState& state, const json& args);

}  // namespace pelsor
