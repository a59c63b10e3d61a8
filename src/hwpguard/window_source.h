// The windows the dialog guard looks at: the platform's desktop, or a fake one in tests.
#pragma once

#include "platform/desktop_windows.h"

namespace pelsor {

using platform::WindowElement;
using platform::WindowHandle;
using platform::WindowSource;

}  // namespace pelsor
