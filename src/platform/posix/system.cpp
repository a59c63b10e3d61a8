#include "platform/system.h"

namespace pelsor::platform {

const char* default_local_shell() { return "bash"; }

}  // namespace pelsor::platform
