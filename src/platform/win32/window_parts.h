// The desktop's windows through the plain window functions alone, without UI Automation: the
// parts of the guard's window source that every Windows (and Wine) has.
#pragma once

#include "platform/desktop_windows.h"

namespace pelsor::platform {

// Every member but `element`, which is left empty.
WindowSource win32_window_parts();

}  // namespace pelsor::platform
