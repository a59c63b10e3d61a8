#include "app/run_manager.h"

#include <windows.h>
#include <objbase.h>

#include <chrono>
#include <cstdio>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "app/bridge.h"
#include "app/desktop_core.h"
#include "app/startup_args.h"
#include "app/win32/error_box.h"
#include "app/win32/event_loop.h"
#include "app/win32/pick_dialog.h"
#include "app/win32/tray.h"
#include "app/win32/webview2/host.h"
#include "app/win32/webview2/loader.h"
#include "app/win32/webview2/skip_switch.h"
#include "app/win32/window.h"
#include "app/window_layout.h"
#include "hwpguard/dialog_guard.h"
#include "platform/win32/win.h"
#include "store/data_dir.h"

namespace pelsor {

namespace {

constexpr const wchar_t* kInstanceMutex = L"Local\\PelsorManager.single";

// The event window's timer that shows the tunnel's state in the tray.
constexpr UINT_PTR kTunnelTimer = 1;

struct Shell {
  HWND events = nullptr;
  HWND window = nullptr;
  // The settings page, made by start_web_view; absent while tests skip the web view, and after it
  // was lost until it comes back.
  std::unique_ptr<wv2::WebViewHost> web_view;
  wv2::EnvironmentFactory environment_factory;  // how start_web_view reaches the runtime
  HWND page_lost_text = nullptr;                // the text in place of a lost page
  std::unique_ptr<Tray> tray;
  EventPoster poster;
  EventWindowHandlers event_handlers;
  WindowHandlers window_handlers;
  UINT taskbar_created = 0;
  ManagerRun run;
  std::unique_ptr<DesktopCore> core;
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

// Another manager runs in this session: its window (if it has one yet) comes forward, and the
// first is asked to reveal it as its tray does, which keeps stealth mode's taskbar state. Its error
// boxes carry the same caption, so the window's class must match too.
void show_first_instance() {
  const std::wstring title = platform::to_wide(kWindowTitle);
  HWND first = FindWindowW(kMainWindowClass, title.c_str());
  if (!first) return;
  ShowWindow(first, SW_SHOW);
  ShowWindow(first, SW_RESTORE);
  SetForegroundWindow(first);
  PostMessageW(first, kRevealRequestMessage, 0, 0);
}

// True when this is the first manager of the session. The handle stays open until the process
// ends; without a mutex at all the program runs as the first instance.
bool claim_instance() {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, kInstanceMutex);
  return !(mutex && GetLastError() == ERROR_ALREADY_EXISTS);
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

std::expected<void, std::string> add_tray(Shell& shell, bool stealth) {
  auto tray = Tray::create(shell.events, stealth);
  if (!tray) return std::unexpected(tray.error());
  shell.tray = std::move(*tray);
  return {};
}

// The text in place of a lost page fills the window's client area.
void fit_page_lost_text(Shell& shell) {
  RECT area{};
  GetClientRect(shell.window, &area);
  MoveWindow(shell.page_lost_text, 0, 0, area.right, area.bottom, TRUE);
}

// The page goes (it failed, or it could not be made) and the text takes its place.
void show_page_lost(Shell& shell, const std::string& text) {
  shell.web_view.reset();
  const std::wstring wide = platform::to_wide(text);
  if (!shell.page_lost_text)
    shell.page_lost_text = CreateWindowExW(0, L"STATIC", wide.c_str(), WS_CHILD | WS_VISIBLE | SS_CENTER, 0, 0, 0, 0,
                                           shell.window, nullptr, GetModuleHandleW(nullptr), nullptr);
  else
    SetWindowTextW(shell.page_lost_text, wide.c_str());
  if (shell.page_lost_text) fit_page_lost_text(shell);
}

std::expected<void, std::string> start_web_view(Shell& shell);

// A page that is there is made again by its host, on later turns of the loop (a failure then
// arrives as PageLostEvent); where the text stands, a new host is made now.
std::expected<void, std::string> restart_page(Shell& shell, PageRestart kind) {
  if (shell.web_view) {
    shell.web_view->restart(kind == PageRestart::after_update);
    return {};
  }
  auto started = start_web_view(shell);
  if (started && shell.page_lost_text) {
    DestroyWindow(shell.page_lost_text);
    shell.page_lost_text = nullptr;
  }
  return started;
}

// What the desktop core asks of Win32. A balloon needs the tray icon.
FrontEnd front_end(Shell& shell) {
  return {
      .reveal_window =
          [&shell] {
            reveal_window(shell.window);
            if (shell.web_view) shell.web_view->fit_to_window(IsIconic(shell.window) != FALSE);
          },
      .hide_window =
          [&shell] {
            hide_window(shell.window);
            if (shell.web_view) shell.web_view->rest();
          },
      .set_taskbar_entry = [&shell](bool shown) { set_taskbar_entry(shell.window, shown); },
      .run_page_script = [&shell](const std::string& script) { run_page_script(shell, script); },
      .add_tray = [&shell](bool stealth) { return add_tray(shell, stealth); },
      .tray = tray_controls(shell.tray),
      .show_notice =
          [&shell](const TrayNotice& notice) {
            if (shell.tray) shell.tray->show_notice(notice);
          },
      .show_box = [](const std::string& text) { show_error_box(text); },
      .end_loop = [&shell] { end_program(shell); },
      .show_page_lost = [&shell](const std::string& text) { show_page_lost(shell, text); },
      .restart_page = [&shell](PageRestart kind) { return restart_page(shell, kind); },
  };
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
    shell.core->tick(std::chrono::steady_clock::now());
    return true;
  }
  // After a sleep the tunnel's ssh may sit on a dead path.
  if (message == WM_POWERBROADCAST) {
    if (wparam == PBT_APMRESUMEAUTOMATIC) shell.run.report_network(platform::NetworkEvent::resumed);
    return false;  // the system's default answer
  }
  if (shell.taskbar_created != 0 && message == shell.taskbar_created) {
    shell.core->notification_area_restarted();
    return true;
  }
  return false;
}

void start_loop(Shell& shell) {
  shell.core->start_loop(std::chrono::steady_clock::now());
  SetTimer(shell.events, kTunnelTimer, static_cast<UINT>(std::chrono::milliseconds(kTunnelTrayPeriod).count()),
           nullptr);
}

// The title bar and the page's background follow the app theme.
void on_theme(Shell& shell, bool dark) {
  apply_title_bar(shell.window, dark);
  if (shell.web_view) shell.web_view->set_background(dark);
}

void follow_window(Shell& shell) {
  shell.window_handlers.on_size = [&shell](bool minimised) {
    if (shell.web_view) shell.web_view->fit_to_window(minimised);
    if (shell.page_lost_text) fit_page_lost_text(shell);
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
// window exists. On failure: the text to show in place of the page.
std::expected<void, std::string> start_web_view(Shell& shell) {
  wv2::HostOptions options;
  options.window = shell.window;
  options.profile_dir = local_app_dir() / "webview";
  options.dark = dark_theme();
  options.on_message = [&shell, hooks = bridge_hooks(shell)](const std::string& text) {
    handle_request(shell.run.state(), text, hooks);
  };
  // Raised inside the runtime's callbacks, where the host may not be released: a later turn tells
  // the core.
  options.on_process_failed = [poster = shell.poster](const std::string& reason) {
    poster.post(PageFailedEvent{reason});
  };
  options.on_failure = [poster = shell.poster](const std::string& text) { poster.post(PageLostEvent{text}); };
  options.on_new_version = [poster = shell.poster] { poster.post(RuntimeUpdateEvent{}); };
  auto host = wv2::WebViewHost::create(shell.environment_factory, std::move(options));
  if (!host) return std::unexpected(host.error());
  shell.web_view = std::move(*host);
  return {};
}

// Ends the process with 0 without running exit handlers or destructors: the guard and pipe threads
// are still running, after a start-up that ended early as much as after the loop.
[[noreturn]] void end_process() {
  std::fflush(nullptr);
  ExitProcess(0);
}

}  // namespace

int run_manager(int argc, char** argv) {
  if (!claim_instance()) {
    show_first_instance();
    return 0;
  }
  // Lives until the process ends: other threads and posted events may still refer to it.
  auto& shell = *new Shell;
  const bool background = has_background_flag({argv, static_cast<std::size_t>(argc)});
  // The permission-dialog guard, then the desktop run pipe: both run until the process ends.
  start_dialog_guard();
  shell.run.start_desk_services();
  if (!web_view_skipped_for_tests()) {
    auto loader = reach_web_view_runtime();
    if (!loader) end_process();
    shell.environment_factory = [loader = std::move(*loader)](
                                    const std::wstring& folder,
                                    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
      return loader.create_environment(folder, handler);
    };
  }
  shell.run.load_settings();

  // The window thread is a single-threaded apartment: the taskbar list and the file dialogs are
  // COM objects used from it.
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  shell.event_handlers.on_event = [&shell](UserEvent& event) {
    shell.core->handle(event, std::chrono::steady_clock::now());
  };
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
  shell.core = std::make_unique<DesktopCore>(
      shell.run, front_end(shell),
      DesktopOptions{.background = background,
                     .post = [poster = shell.poster](UserEvent event) { poster.post(std::move(event)); }});
  shell.core->serve_control();

  shell.window_handlers.on_close = [&shell] { shell.core->close_requested(); };
  shell.window_handlers.on_reveal_requested = [&shell] { shell.poster.post(ShowRequestedEvent{}); };
  shell.window_handlers.on_theme = [&shell](bool dark) { on_theme(shell, dark); };
  follow_window(shell);
  auto window = build_window(shell.run.start_flags().stealth, &shell.window_handlers);
  if (!window) {
    show_error_box("창을 만들지 못했습니다.\n" + window.error());
    end_process();
  }
  shell.window = *window;

  // A page that cannot be made now (an antivirus scan or a runtime update at logon) is no reason to
  // leave the tray, the tunnel and the pipes undone: the window says why and the next reveal tries
  // again. The first turn of the loop comes first, so a reveal there does not try at once.
  if (shell.environment_factory) {
    if (auto started = start_web_view(shell); !started) shell.poster.post(PageLostEvent{started.error()});
  }

  run_event_loop([&shell] { start_loop(shell); });
  shell.run.stop_control();  // also when the window's close button ended the loop
  end_process();
}

}  // namespace pelsor
