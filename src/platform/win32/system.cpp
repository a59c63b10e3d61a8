#include "platform/system.h"

namespace pelsor::platform {

const char* default_local_shell() { return "powershell"; }

bool runs_on_windows() { return true; }

}  // namespace pelsor::platform
