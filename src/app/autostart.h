// Starting the manager with the user's session, one operation on both systems: the XDG autostart
// entry on Linux (app/gtk/xdg_autostart.h), the Run value on Windows (app/win32/run_value.h).
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace pelsor {

// Writes (true) or removes (false) the entry that starts the manager with the user's session.
using AutostartWriter = std::function<std::expected<void, std::string>(bool on)>;

// Writes the entry for the running program when on, else removes it.
[[nodiscard]] std::expected<void, std::string> set_autostart(bool on);

}  // namespace pelsor
