// The settings manager's start-up and its event loop on the window thread, on Windows.
#pragma once

#include <string>
#include <vector>

namespace pelsor {

// Runs the settings manager. Returns 0 only for a second start that showed the first one's window;
// otherwise it ends the process itself with 0, after the loop or after a start-up error box.
int run_manager(const std::vector<std::string>& arguments);

}  // namespace pelsor
