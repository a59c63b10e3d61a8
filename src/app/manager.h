// What the manager's shells (GTK on Linux, Win32 on Windows) share above their window system: the
// start-up after the single-instance check, applying the behaviour settings, the tray menu's
// actions.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/behavior_flags.h"
#include "command/app_state.h"

namespace pelsor {

// Ids of the tray menu items that do something.
inline constexpr std::string_view kMenuOpen = "open";
inline constexpr std::string_view kMenuStealth = "stealth";
inline constexpr std::string_view kMenuQuit = "quit";

// The tray's first item shows the version.
inline constexpr std::string_view kMenuVersionText = "Pelsor 설정 " PELSOR_VERSION;

// After the tray's stealth toggle, or a behaviour change served through the control socket, the
// page shows the settings again without a reload: the page's one entry point for it
// (ui/index.html). The page tests run this very text.
inline constexpr std::string_view kRefreshBehaviorScript = "window.pelsor.refreshBehavior()";

// Writes (true) or removes (false) the entry that starts the manager with the user's session.
using AutostartWriter = std::function<std::expected<void, std::string>(bool on)>;

struct ManagerStart {
  std::shared_ptr<AppState> state;
  BehaviorFlags flags;  // as saved at start-up
};

// The data folder and both settings files read, the tunnel started when it is switched on, then
// the behaviour flags; with autostart on, the entry is written again so that it follows a moved
// program (a failure is ignored).
ManagerStart start_manager(const AutostartWriter& set_autostart);

// The parts of the shell that the behaviour settings change.
struct BehaviorTargets {
  std::function<void(bool shown)> set_taskbar_entry;
  std::function<void(bool on)> set_stealth_mark;  // does nothing without a tray icon
  AutostartWriter set_autostart;
  std::function<void(const std::string& text)> show_error;
};

// Makes the taskbar entry, the tray's check mark and the autostart entry agree with the saved
// settings, read again each time.
void apply_behavior(AppState& state, const BehaviorTargets& targets);

// The tray's stealth item was chosen and its mark now holds the user's wish: saves it (a failure
// is not shown) and applies the saved settings, so the mark ends up showing what was saved.
void toggle_stealth(AppState& state, bool wish, const BehaviorTargets& targets);

// The tray's quit item: stops the tunnel and its ssh before the program ends.
void stop_tunnel(AppState& state);

// The tray's "터널 다시 연결" item: replaces the tunnel's ssh now, without the back-off.
void reconnect_tunnel(AppState& state);

}  // namespace pelsor
