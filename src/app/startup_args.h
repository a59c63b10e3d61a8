// The manager's command line.
#pragma once

#include <span>

namespace pelsor {

// True when any argument, the program path included, is exactly "--background".
bool has_background_flag(std::span<char* const> arguments);

}  // namespace pelsor
