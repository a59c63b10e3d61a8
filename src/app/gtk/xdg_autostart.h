// Starting the manager at login on Linux: the XDG autostart entry pelsor-manager.desktop, behind
// set_autostart (app/autostart.h).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/autostart.h"

namespace pelsor {

// ${XDG_CONFIG_HOME:-<home>/.config}/autostart/pelsor-manager.desktop
std::filesystem::path autostart_file();

// One argument of an Exec key, quoted and escaped so that a launcher hands it over unchanged.
std::string desktop_exec_argument(std::string_view argument);

// The entry's content: the program started with --background, quietly into the tray.
std::string autostart_entry(const std::filesystem::path& program);

// Writes the entry for the program, or removes it (a missing entry counts as removed).
[[nodiscard]] std::expected<void, std::string> write_autostart(const std::filesystem::path& program);
[[nodiscard]] std::expected<void, std::string> remove_autostart();

}  // namespace pelsor
