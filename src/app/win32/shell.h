// The settings manager's start-up and its event loop on the window thread, on Windows.
#pragma once

#include <string>
#include <vector>

namespace pelsor {

// Runs the settings manager and returns its exit code: 0 also for a second start that showed the
// first one's window and for a start-up that ended with an error box.
int run_manager(const std::vector<std::string>& arguments);

}  // namespace pelsor
