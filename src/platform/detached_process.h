// Starting a program that lives on by itself: not waited for, not ended with us.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "platform/error.h"

namespace pelsor::platform {

// Starts the program at the path args[0] with the given arguments in a new
// session, standard input from /dev/null, standard output and error inherited. Returns once the
// program runs.
[[nodiscard]] std::expected<void, OsError> start_detached(const std::vector<std::string>& args);

}  // namespace pelsor::platform
