#include "platform/desktop_windows.h"

#include <cerrno>

namespace pelsor::platform {

// The dialog the guard answers exists on Windows only; there is nothing to watch here.
std::expected<WindowSource, OsError> open_desktop_windows() { return std::unexpected(os_error(ENOSYS)); }

}  // namespace pelsor::platform
