#include "platform/system.h"

namespace pelsor::platform {

const char* default_local_shell() { return "bash"; }

bool runs_on_windows() { return false; }

void use_binary_standard_streams() {}  // bytes are all there is

}  // namespace pelsor::platform
