#include "app/win32/shell.h"

#include <windows.h>
#include <objbase.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "api/control_socket.h"
#include "app/bridge.h"
#include "app/manager.h"
#include "app/win32/error_box.h"
#include "app/win32/event_loop.h"
#include "app/win32/pick_dialog.h"
#include "app/win32/run_value.h"
#include "app/win32/tray.h"
#include "app/win32/webview2/host.h"
#include "app/win32/webview2/loader.h"
#include "app/win32/webview2/skip_switch.h"
#include "app/win32/window.h"
#include "app/window_layout.h"
#include "command/envelope.h"
#include "deskrun/desk_services.h"
#include "hwpguard/dialog_guard.h"
#include "platform/win32/win.h"
#include "store/data_dir.h"
#include "tunnel/network_restart.h"

namespace pelsor {

namespace {

constexpr const wchar_t* kInstanceMutex = L"Local\\PelsorManager.single";

// The web view ended for good after start-up (its text is in Shell::web_view_failure).
constexpr UINT kWebViewFailedMessage = WM_APP + 3;

// The event window's timer that shows the tunnel's state in the tray.
constexpr UINT_PTR kTunnelTimer = 1;

struct Shell {
  std::shared_ptr<AppState> state;
  bool stealth = false;     // at start-up: the tray mark's first state
  bool background = false;  // started with --background
  HWND events = nullptr;
  HWND window = nullptr;
  // The settings page, made by start_web_view; absent while tests skip the web view.
  std::unique_ptr<wv2::WebViewHost> web_view;
  wv2::EnvironmentFactory environment_factory;  // how start_web_view reaches the runtime
  std::string web_view_failure;
  std::unique_ptr<Tray> tray;  // absent until the loop starts, and for good when it cannot be made
  EventPoster poster;
  EventWindowHandlers event_handlers;
  WindowHandlers window_handlers;
  UINT taskbar_created = 0;
  std::jthread desk;                        // the desktop run pipe
  std::jthread control;                     // the control pipe of pelsor-cmd
  std::unique_ptr<NetworkRestart> network;  // replaces the tunnel's ssh after network changes
  TunnelTray tunnel_tray;
};

// The way to the WebView2 runtime (the loader) and the runtime itself, checked at start-up. Without them
// there is no settings page, so start-up ends here (nothing), before any data folder or settings
// file is made.
std::optional<WebViewLoader> reach_web_view_runtime() {
  auto loader = prepare_webview_loader();
  if (!loader) {
    show_error_box(loader.error());
    return std::nullopt;
  }
  if (!loader->browser_version()) {
    show_error_box(kMissingRuntimeText);
    return std::nullopt;
  }
  return std::move(*loader);
}

// Another manager runs in this session: its window (if it has one yet) comes forward. Its error
// boxes carry the same caption, so the window's class must match too.
void show_first_instance() {
  const std::wstring title = platform::to_wide(kWindowTitle);
  HWND first = FindWindowW(kMainWindowClass, title.c_str());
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

// The result and any script error are ignored.
void run_page_script(Shell& shell, const std::string& script) {
  if (shell.web_view) shell.web_view->run_script(script);
}

// The loop is about to end: the web view closes properly first (its handlers go, its browser
// processes end).
void end_program(Shell& shell) {
  shell.web_view.reset();
  end_event_loop();
}

// pelsor-cmd's commands: no new one is taken, and those running finish, so none is cut off half-way
// (a half-run key installation) and none starts the tunnel again after the quit stopped it.
void stop_control_server(Shell& shell) { shell.control = {}; }

void quit(Shell& shell) {
  stop_control_server(shell);
  stop_tunnel(*shell.state);
  shell.tray.reset();  // takes the icon out of the notification area
  end_program(shell);
}

void handle_menu_item(Shell& shell, const std::string& id) {
  if (!shell.tray) return;
  if (id == kMenuOpen)
    reveal_window(shell.window);
  else if (id == kMenuStealth) {
    toggle_stealth(*shell.state, shell.tray->stealth_mark(), behavior_targets(shell));
    run_page_script(shell, std::string(kRefreshBehaviorScript));
  } else if (id == kMenuQuit)
    quit(shell);
  else if (id == kMenuReconnect)
    reconnect_tunnel(*shell.state);
}

// Shows the tunnel's state in the tray and notifies when it has been down a minute or is back.
void show_tunnel_state(Shell& shell) {
  TrayUpdate update = shell.tunnel_tray.update(read_tunnel_snapshot(*shell.state), std::chrono::steady_clock::now());
  if (!shell.tray) return;
  shell.tray->show_tunnel(update.view);
  if (update.notice) shell.tray->show_notice(*update.notice);
}

void handle_event(Shell& shell, UserEvent& event) {
  if (auto* reply = std::get_if<ReplyEvent>(&event))
    run_page_script(shell, reply_script(reply->id, reply->json));
  else if (std::holds_alternative<ApplyBehaviorEvent>(event))
    apply_behavior(*shell.state, behavior_targets(shell));
  else if (std::holds_alternative<RefreshBehaviorEvent>(event))
    run_page_script(shell, std::string(kRefreshBehaviorScript));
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
  if (message == WM_TIMER && wparam == kTunnelTimer) {
    show_tunnel_state(shell);
    return true;
  }
  // After a sleep the tunnel's ssh may sit on a dead path.
  if (message == WM_POWERBROADCAST) {
    if (wparam == PBT_APMRESUMEAUTOMATIC && shell.network) shell.network->report(platform::NetworkEvent::resumed);
    return false;  // the system's default answer
  }
  if (message == kWebViewFailedMessage) {
    show_error_box(shell.web_view_failure);
    end_program(shell);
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
  show_tunnel_state(shell);
  SetTimer(shell.events, kTunnelTimer, static_cast<UINT>(std::chrono::milliseconds(kTunnelTrayPeriod).count()),
           nullptr);
  if (!(shell.background && shell.tray)) reveal_window(shell.window);
}

void on_close(Shell& shell) {
  if (shell.tray)
    hide_window(shell.window);
  else
    end_program(shell);
}

// The title bar and the page's background follow the app theme.
void on_theme(Shell& shell, bool dark) {
  apply_title_bar(shell.window, dark);
  if (shell.web_view) shell.web_view->set_background(dark);
}

void follow_window(Shell& shell) {
  shell.window_handlers.on_size = [&shell](bool minimised) {
    if (shell.web_view) shell.web_view->fit_to_window(minimised);
  };
  shell.window_handlers.on_move = [&shell] {
    if (shell.web_view) shell.web_view->window_moved();
  };
  shell.window_handlers.on_focus = [&shell] {
    if (shell.web_view) shell.web_view->take_focus();
  };
}

// The dialogs run on a worker thread in an apartment of their own, owned by the window: the window
// thread stays free, and no modal loop runs inside the web view's message callback.
RequestHooks bridge_hooks(Shell& shell) {
  return posting_bridge_hooks(
      shell.poster, [window = shell.window](PickRequest request, std::function<void(std::optional<std::string>)> done) {
        run_detached(
            [window, request = std::move(request), done = std::move(done)] { done(pick_path(window, request)); });
      });
}

// The settings page in the window, with the page bridge: the last part of start-up, once the
// window exists. On failure: the error box's text.
std::expected<void, std::string> start_web_view(Shell& shell) {
  wv2::HostOptions options;
  options.window = shell.window;
  options.profile_dir = local_app_dir() / "webview";
  options.dark = dark_theme();
  options.on_message = [&shell, hooks = bridge_hooks(shell)](const std::string& text) {
    handle_request(shell.state, text, hooks);
  };
  // Raised inside one of the runtime's callbacks, where no error box may open: a later turn shows it.
  options.on_failure = [&shell](const std::string& text) {
    shell.web_view_failure = text;
    PostMessageW(shell.events, kWebViewFailedMessage, 0, 0);
  };
  auto host = wv2::WebViewHost::create(shell.environment_factory, std::move(options));
  if (!host) return std::unexpected(host.error());
  shell.web_view = std::move(*host);
  return {};
}

ControlServerOptions control_options(Shell& shell) {
  ControlServerOptions options;
  options.state = shell.state;
  options.log = deskrun_log;
  options.after_behavior_change = [poster = shell.poster] {
    poster.post(ApplyBehaviorEvent{});
    poster.post(RefreshBehaviorEvent{});
  };
  return options;
}

// Ends the process with 0 without running exit handlers or destructors: the guard and pipe threads
// are still running, after a start-up that ended early as much as after the loop.
[[noreturn]] void end_process() {
  std::fflush(nullptr);
  ExitProcess(0);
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
  if (!web_view_skipped_for_tests()) {
    auto loader = reach_web_view_runtime();
    if (!loader) end_process();
    shell.environment_factory = [loader = std::move(*loader)](
                                    const std::wstring& folder,
                                    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
      return loader.create_environment(folder, handler);
    };
  }

  ManagerStart start = start_manager(set_autostart);
  shell.state = std::move(start.state);
  shell.stealth = start.flags.stealth;
  shell.network = std::make_unique<NetworkRestart>(shell.state->tunnel);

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
    end_process();
  }
  shell.events = *events;
  shell.poster = EventPoster(shell.events);
  shell.taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  shell.control = start_control_server(control_options(shell));

  shell.window_handlers.on_close = [&shell] { on_close(shell); };
  shell.window_handlers.on_theme = [&shell](bool dark) { on_theme(shell, dark); };
  follow_window(shell);
  auto window = build_window(shell.stealth, &shell.window_handlers);
  if (!window) {
    show_error_box("창을 만들지 못했습니다.\n" + window.error());
    end_process();
  }
  shell.window = *window;

  if (shell.environment_factory) {
    if (auto started = start_web_view(shell); !started) {
      show_error_box(started.error());
      end_process();
    }
  }

  run_event_loop([&shell] { start_loop(shell); });
  stop_control_server(shell);  // also when the window's close button ended the loop
  end_process();
}

}  // namespace pelsor
