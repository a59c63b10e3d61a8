// Facts about the system the program runs on.
#pragma once

#include <string>

namespace pelsor::platform {

// The shell of this PC's host in a new host list: the one every installation of the system has.
const char* default_local_shell();

}  // namespace pelsor::platform
