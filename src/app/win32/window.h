// The settings window: built hidden, shown and hidden by the tray, the close button and a second
// start, never destroyed while the program runs. Its content, the web view, comes separately.
// Needs: user32, dwmapi, ole32 (the taskbar list).
#pragma once

#include <windows.h>

#include <expected>
#include <functional>
#include <string>

namespace pelsor {

inline constexpr const wchar_t* kMainWindowClass = L"PelsorManagerWindow";

// A second start of the program has shown the window from its own process and asks this one to
// reveal it as the tray does (which keeps stealth mode's taskbar state).
inline constexpr UINT kRevealRequestMessage = WM_APP + 1;

// What the window hands to the shell, on the window thread.
struct WindowHandlers {
  std::function<void()> on_close;             // the close button
  std::function<void()> on_reveal_requested;  // kRevealRequestMessage
  std::function<void(bool dark)> on_theme;    // the app theme changed
  // For the content: the client area's size changed or the window was minimised, the window
  // moved, the window got the keyboard focus. Each may be empty.
  std::function<void(bool minimised)> on_size;
  std::function<void()> on_move;
  std::function<void()> on_focus;
};

// "Pelsor 설정", an inner size of 720 x 520 logical pixels at the monitor's scale, the program
// icon, centred on the primary monitor, hidden; without a taskbar button when `stealth` is set.
// The handlers must outlive the window.
[[nodiscard]] std::expected<HWND, std::string> build_window(bool stealth, WindowHandlers* handlers);

// Shows the window, restores it when minimised and brings it to the front.
void reveal_window(HWND window);

void hide_window(HWND window);

// Stealth mode: no taskbar button (the window is owned by a hidden one, and the taskbar list drops
// its button at once). The window's visibility stays as it is.
void set_taskbar_entry(HWND window, bool shown);

// True when Windows' app theme is dark.
bool dark_theme();

// The title bar's colours for the theme, through DWM; systems that lack an attribute keep theirs.
void apply_title_bar(HWND window, bool dark);

}  // namespace pelsor
