#include "app/win32/shell.h"

#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "api/control_socket.h"
#include "app/manager.h"
#include "app/window_layout.h"
#include "app/win32/error_box.h"
#include "app/win32/event_loop.h"
#include "app/win32/run_value.h"
#include "app/win32/tray.h"
#include "app/win32/window.h"
#include "deskrun/desk_services.h"
#include "hwpguard/dialog_guard.h"
#include "platform/win32/win.h"

namespace pelsor {

namespace {

constexpr const wchar_t* kInstanceMutex = L"Local\\PelsorManager.single";

struct Shell {
  std::shared_ptr<AppState> state;
  bool stealth = false;     // at start-up: the tray mark's first state
  bool background = false;  // started with --background
  HWND events = nullptr;
  HWND window = nullptr;
  std::unique_ptr<Tray> tray;  // absent until the loop starts, and for good when it cannot be made
  EventPoster poster;
  EventWindowHandlers event_handlers;
  WindowHandlers window_handlers;
  UINT taskbar_created = 0;
  std::jthread desk;     // the desktop run pipe
  std::jthread control;  // the control pipe of pelsor-cmd
};

// Another manager runs in this session: its window (if it has one yet) comes forward.
void show_first_instance() {
  const std::wstring title = platform::to_wide(kWindowTitle);
  HWND first = FindWindowW(nullptr, title.c_str());
  if (!first) return;
  ShowWindow(first, SW_SHOW);
  ShowWindow(first, SW_RESTORE);
  SetForegroundWindow(first);
}

// True when this is the first manager of the session. The handle stays open until the process
// ends; without a mutex at all the program runs as the first instance.
bool claim_instance() {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, kInstanceMutex);
  return !(mutex && GetLastError() == ERROR_ALREADY_EXISTS);
}

bool has_background_argument(const std::vector<std::string>& arguments) {
  for (const auto& argument : arguments)
    if (argument == "--background") return true;
  return false;
}

BehaviorTargets behavior_targets(Shell& shell) {
  return {
      .set_taskbar_entry = [&shell](bool shown) { set_taskbar_entry(shell.window, shown); },
      .set_stealth_mark =
          [&shell](bool on) {
            if (shell.tray) shell.tray->set_stealth_mark(on);
          },
      .set_autostart = set_autostart,
      .show_error = [](const std::string& text) { show_error_box(text); },
  };
}

void quit(Shell& shell) {
  stop_tunnel(*shell.state);
  shell.tray.reset();  // takes the icon out of the notification area
  end_event_loop();
}

void handle_menu_item(Shell& shell, const std::string& id) {
  if (!shell.tray) return;
  if (id == kMenuOpen)
    reveal_window(shell.window);
  else if (id == kMenuStealth)
    toggle_stealth(*shell.state, shell.tray->stealth_mark(), behavior_targets(shell));
  else if (id == kMenuQuit)
    quit(shell);
}

// Replies and page refreshes need the page, which the web view shows; until it exists they have
// nowhere to go.
void handle_event(Shell& shell, UserEvent& event) {
  if (std::holds_alternative<ApplyBehaviorEvent>(event))
    apply_behavior(*shell.state, behavior_targets(shell));
  else if (auto* item = std::get_if<MenuItemEvent>(&event))
    handle_menu_item(shell, item->id);
  else if (std::holds_alternative<ShowRequestedEvent>(event))
    reveal_window(shell.window);
}

bool handle_message(Shell& shell, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kTrayMessage) {
    if (shell.tray)
      if (auto event = shell.tray->icon_event(lparam)) shell.poster.post(std::move(*event));
    return true;
  }
  if (message == WM_COMMAND) {
    if (shell.tray)
      if (auto event = shell.tray->command_event(LOWORD(wparam))) shell.poster.post(std::move(*event));
    return true;
  }
  if (shell.taskbar_created != 0 && message == shell.taskbar_created) {
    if (shell.tray) shell.tray->add_again();
    return true;
  }
  return false;
}

// The loop's first turn: the tray icon, then the window unless it may stay hidden in the tray.
void start_loop(Shell& shell) {
  auto tray = Tray::create(shell.events, shell.stealth);
  if (tray)
    shell.tray = std::move(*tray);
  else
    show_error_box("알림 영역 아이콘을 만들지 못했습니다.\n" + tray.error());
  if (!(shell.background && shell.tray)) reveal_window(shell.window);
}

void on_close(Shell& shell) {
  if (shell.tray)
    hide_window(shell.window);
  else
    end_event_loop();
}

ControlServerOptions control_options(Shell& shell) {
  ControlServerOptions options;
  options.state = shell.state;
  options.log = deskrun_log;
  options.after_behavior_change = [poster = shell.poster] { poster.post(ApplyBehaviorEvent{}); };
  return options;
}

}  // namespace

int run_manager(const std::vector<std::string>& arguments) {
  if (!claim_instance()) {
    show_first_instance();
    return 0;
  }
  // Lives until the process ends: other threads and posted events may still refer to it.
  auto& shell = *new Shell;
  shell.background = has_background_argument(arguments);
  // The permission-dialog guard, then the desktop run pipe: both run until the process ends.
  start_dialog_guard();
  shell.desk = start_desk_services();

  ManagerStart start = start_manager(set_autostart);
  shell.state = std::move(start.state);
  shell.stealth = start.flags.stealth;

  // The window thread is a single-threaded apartment: the taskbar list and the file dialogs are
  // COM objects used from it.
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  shell.event_handlers.on_event = [&shell](UserEvent& event) { handle_event(shell, event); };
  shell.event_handlers.on_message = [&shell](UINT message, WPARAM wparam, LPARAM lparam) {
    return handle_message(shell, message, wparam, lparam);
  };
  auto events = create_event_window(&shell.event_handlers);
  if (!events) {
    show_error_box("창을 만들지 못했습니다.\n" + events.error());
    return 0;
  }
  shell.events = *events;
  shell.poster = EventPoster(shell.events);
  shell.taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  shell.control = start_control_server(control_options(shell));

  shell.window_handlers.on_close = [&shell] { on_close(shell); };
  shell.window_handlers.on_theme = [&shell](bool dark) { apply_title_bar(shell.window, dark); };
  auto window = build_window(shell.stealth, &shell.window_handlers);
  if (!window) {
    show_error_box("창을 만들지 못했습니다.\n" + window.error());
    return 0;
  }
  shell.window = *window;

  run_event_loop([&shell] { start_loop(shell); });

  // Worker threads may still be running: end without running destructors under their feet.
  std::fflush(nullptr);
  ExitProcess(0);
}

}  // namespace pelsor
