// The window thread's event loop. A hidden window of its own ("PelsorManagerEvents", never shown,
// without a title) receives the UserEvents that any thread posts and the tray icon's messages.
// Needs: user32.
#pragma once

#include <windows.h>

#include <expected>
#include <functional>
#include <string>

#include "app/user_event.h"

namespace pelsor {

inline constexpr const wchar_t* kEventWindowClass = L"PelsorManagerEvents";
inline constexpr UINT kUserEventMessage = WM_APP + 1;
inline constexpr UINT kTrayMessage = WM_APP + 2;

// What the event window hands to the shell, on the window thread.
struct EventWindowHandlers {
  std::function<void(UserEvent& event)> on_event;
  // Any other message (the tray's, menu commands, the taskbar's restart); true when handled.
  std::function<bool(UINT message, WPARAM wparam, LPARAM lparam)> on_message;
};

// A cheap copyable handle that any thread may use. Events are handled on a later turn of the
// loop, never inside the caller; once the loop's window is gone they are dropped.
class EventPoster {
 public:
  EventPoster() = default;
  explicit EventPoster(HWND target) : target_(target) {}

  // Taken as an rvalue: a variant of strings passed by value through the core's post function
  // makes GCC 12 at -O2 warn (falsely) that the moved string may be uninitialised.
  void post(UserEvent&& event) const;

 private:
  HWND target_ = nullptr;
};

// Creates the event window on this thread; the handlers must outlive it.
[[nodiscard]] std::expected<HWND, std::string> create_event_window(EventWindowHandlers* handlers);

// Runs `first_turn`, then handles messages until end_event_loop is called on this thread.
void run_event_loop(const std::function<void()>& first_turn);

void end_event_loop();

}  // namespace pelsor
