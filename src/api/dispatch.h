// The command table of the command service.
#pragma once

#include <string_view>

#include "api/app_state.h"
#include "api/envelope.h"

namespace pelsor {

// Runs the named command. Unknown names fail with "알 수 없는 명령입니다: " and the name; an
// unexpected internal error in a handler becomes a failure reply instead of ending the program.
CommandResult dispatch_command(AppState& state, std::string_view name, const json& args);

}  // namespace pelsor
