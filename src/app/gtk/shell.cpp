#include "app/gtk/shell.h"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "api/control_socket.h"
#include "api/dispatch.h"
#include "app/autostart.h"
#include "app/bridge.h"
#include "app/gtk/error_box.h"
#include "app/gtk/event_queue.h"
#include "app/gtk/fonts.h"
#include "app/gtk/pick_dialog.h"
#include "app/gtk/theme.h"
#include "app/gtk/tray.h"
#include "app/gtk/web_view.h"
#include "app/gtk/window.h"
#include "app/instance.h"
#include "app/manager.h"
#include "app/startup_args.h"
#include "deskrun/desk_services.h"
#include "platform/fs.h"
#include "platform/session.h"
#include "store/data_dir.h"
#include "store/runtime_folder.h"
#include "tunnel/network_restart.h"
#include "tunnel/tunnel.h"

namespace pelsor {

namespace {

// The id under which the session bus keeps one manager per user session.
constexpr const char* kApplicationId = "org.pelsor.Manager";

struct Shell {
  GtkApplication* app = nullptr;
  std::shared_ptr<AppState> state;
  bool stealth = false;     // at start-up: the tray mark's first state
  bool background = false;  // started with --background
  bool loop_started = false;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<Tray> tray;  // absent until the loop starts, and for good when it cannot be made
  std::shared_ptr<EventHandler> handler;
  EventPoster poster;
  std::optional<InstanceClaim> instance;
  std::jthread desk;                        // the desktop run socket
  std::jthread control;                     // the control socket of pelsor-cmd
  std::jthread show_requests;               // later starts that the session bus cannot hand over
  std::unique_ptr<NetworkRestart> network;  // replaces the tunnel's ssh after network changes
  TunnelTray tunnel_tray;
};

// Another window program of this user that the session bus could not hand this start to (one of
// the two has no bus) is asked through its own socket to show its window, and this start ends as
// a handed-over start does. The headless service has no window, so the user is told that it runs.
int refuse_second_start(const std::optional<InstanceHolder>& holder, const std::filesystem::path& runtime) {
  if (holder && holder->kind == InstanceKind::window) {
    // A first that is still starting serves no socket yet: this start ends all the same.
    (void)ask_first_to_show(runtime);
    return 0;
  }
  show_error_box("Pelsor 관리자가 이미 실행 중입니다: " + instance_holder_text(holder));
  return 1;
}

void end_loop(Shell& shell) { g_application_quit(G_APPLICATION(shell.app)); }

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

void apply_behavior(Shell& shell) { pelsor::apply_behavior(*shell.state, behavior_targets(shell)); }

void toggle_stealth(Shell& shell) {
  // The menu has already flipped the mark: it holds the user's wish.
  pelsor::toggle_stealth(*shell.state, shell.tray->stealth_mark(), behavior_targets(shell));
  run_page_script(shell.view, std::string(kRefreshBehaviorScript));
}

// pelsor-cmd's commands: no new one is taken, and those running finish, so none is cut off half-way
// (a half-run key installation) and none starts the tunnel again after the quit stopped it.
void stop_control_server(Shell& shell) { shell.control = {}; }

void quit(Shell& shell) {
  stop_control_server(shell);
  stop_tunnel(*shell.state);
  shell.tray.reset();  // takes the icon out of the notification area
  end_loop(shell);
}

void handle_menu_item(Shell& shell, const std::string& id) {
  if (!shell.tray) return;
  if (id == kMenuOpen)
    reveal_window(shell.window);
  else if (id == kMenuStealth)
    toggle_stealth(shell);
  else if (id == kMenuQuit)
    quit(shell);
  else if (id == kMenuReconnect)
    reconnect_tunnel(*shell.state);
}

// Shows the tunnel's state in the tray and notifies when it has been down a minute or is back.
gboolean show_tunnel_state(gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  TrayUpdate update = shell.tunnel_tray.update(read_tunnel_snapshot(*shell.state), std::chrono::steady_clock::now());
  if (shell.tray) shell.tray->show_tunnel(update.view);
  if (update.notice) show_desktop_notice(*update.notice);
  return G_SOURCE_CONTINUE;
}

void handle_event(Shell& shell, UserEvent& event) {
  if (auto* reply = std::get_if<ReplyEvent>(&event))
    run_page_script(shell.view, reply_script(reply->id, reply->json));
  else if (std::holds_alternative<ApplyBehaviorEvent>(event))
    apply_behavior(shell);
  else if (std::holds_alternative<RefreshBehaviorEvent>(event))
    run_page_script(shell.view, std::string(kRefreshBehaviorScript));
  else if (auto* item = std::get_if<MenuItemEvent>(&event))
    handle_menu_item(shell, item->id);
  else if (std::holds_alternative<ShowRequestedEvent>(event))
    reveal_window(shell.window);
}

// The loop's first turn: the tray icon, then the window unless it may stay hidden in the tray.
void start_loop(Shell& shell) {
  EventPoster poster = shell.poster;
  auto tray = Tray::create(local_app_dir() / "icons", shell.stealth,
                           [poster](const std::string& id) { poster.post(MenuItemEvent{id}); });
  if (tray)
    shell.tray = std::move(*tray);
  else
    show_error_box("알림 영역 아이콘을 만들지 못했습니다.\n" + tray.error());
  show_tunnel_state(&shell);
  g_timeout_add_seconds(static_cast<guint>(kTunnelTrayPeriod.count()), show_tunnel_state, &shell);
  if (!(shell.background && shell.tray)) reveal_window(shell.window);
}

void on_activate(GApplication*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (!shell.loop_started) {
    shell.loop_started = true;
    start_loop(shell);
    return;
  }
  // Another start of the program handed over to this one.
  shell.poster.post(ShowRequestedEvent{});
}

gboolean on_close(GtkWidget*, GdkEvent*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (shell.tray)
    hide_window(shell.window);
  else
    end_loop(shell);
  return TRUE;  // the window itself stays: it is never destroyed while the program runs
}

RequestHooks bridge_hooks(Shell& shell) {
  return posting_bridge_hooks(shell.poster,
                              [&shell](PickRequest request, std::function<void(std::optional<std::string>)> done) {
                                open_pick_dialog(shell.window, request, std::move(done));
                              });
}

void apply_theme(Shell& shell, bool dark) {
  // Recolours the GTK parts (title bar, menus, dialogs); the page follows prefers-color-scheme.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
  set_page_background(shell.view, dark);
}

// Registers on the session bus. Nothing when another manager runs in this session (it has been
// asked to show its window). Then the lock file of this user decides, which the headless service
// holds too: `exit_code` says how to end when the lock is taken.
GtkApplication* claim_application(std::optional<InstanceClaim>& instance, int& exit_code) {
  g_autoptr(GtkApplication) app = gtk_application_new(kApplicationId, G_APPLICATION_DEFAULT_FLAGS);
  bool registered = g_application_register(G_APPLICATION(app), nullptr, nullptr);
  if (!registered) {
    // The bus refused the name: run without its help, as without a bus.
    g_clear_object(&app);
    app = gtk_application_new(kApplicationId, G_APPLICATION_NON_UNIQUE);
    g_application_register(G_APPLICATION(app), nullptr, nullptr);
  }
  if (g_application_get_is_remote(G_APPLICATION(app))) {
    g_application_run(G_APPLICATION(app), 0, nullptr);  // activates the first instance
    exit_code = 0;
    return nullptr;
  }
  auto runtime = prepare_socket_folder(deskrun_log);
  instance = claim_instance(runtime ? std::optional(*runtime) : std::nullopt, InstanceKind::window);
  if (!instance->first) {
    exit_code = refuse_second_start(instance->holder, *runtime);
    return nullptr;
  }
  return static_cast<GtkApplication*>(g_steal_pointer(&app));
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

// GTK's own texts (title, error boxes, file dialog) show Korean even where the system has no Korean
// font; without the faces the program still runs, with whatever fonts there are.
void add_korean_fonts() {
  auto runtime = platform::prepare_runtime_dir();
  auto added = runtime ? add_embedded_fonts(*runtime / "pelsor-fonts")
                       : std::expected<void, std::string>(std::unexpect, runtime.error().text);
  if (!added) std::cerr << "pelsor-manager: 내장 글꼴을 쓰지 못했습니다: " << added.error() << std::endl;
}

}  // namespace

int run_manager(int argc, char** argv) {
  const bool background = has_background_flag({argv, static_cast<std::size_t>(argc)});
  g_set_prgname("pelsor-manager");
  add_korean_fonts();  // before GTK reads the fonts
  if (!gtk_init_check(nullptr, nullptr)) {
    show_error_box("화면을 열지 못했습니다. DISPLAY 또는 WAYLAND_DISPLAY 를 확인해 주세요.", false);
    return 1;
  }

  // Lives until the process ends: worker threads and posted events may still refer to it.
  auto& shell = *new Shell;
  int exit_code = 0;
  shell.app = claim_application(shell.instance, exit_code);
  if (!shell.app) return exit_code;
  shell.background = background;
  shell.desk = start_desk_services();

  ManagerStart start = start_manager(set_autostart);
  shell.state = std::move(start.state);
  shell.stealth = start.flags.stealth;
  shell.network = std::make_unique<NetworkRestart>(shell.state->tunnel);

  shell.handler = std::make_shared<EventHandler>([&shell](UserEvent& event) { handle_event(shell, event); });
  shell.poster = EventPoster(shell.handler);
  shell.control = start_control_server(control_options(shell));
  if (auto runtime = prepare_socket_folder(deskrun_log))
    shell.show_requests =
        serve_show_requests(*runtime, [poster = shell.poster] { poster.post(ShowRequestedEvent{}); }, deskrun_log);

  shell.window = build_window(shell.app, shell.stealth);
  g_signal_connect(shell.window, "delete-event", G_CALLBACK(on_close), &shell);
  shell.view = build_web_view(
      shell.window, local_app_dir() / "webview", local_cache_dir(),
      [&shell, hooks = bridge_hooks(shell)](const std::string& text) { handle_request(shell.state, text, hooks); });
  watch_color_scheme([&shell](bool dark) { apply_theme(shell, dark); });

  g_signal_connect(shell.app, "activate", G_CALLBACK(on_activate), &shell);
  g_application_hold(G_APPLICATION(shell.app));  // the hidden window alone would not keep it running
  g_application_run(G_APPLICATION(shell.app), 0, nullptr);

  stop_control_server(shell);  // also when the window's close button ended the loop
  // The page's worker threads may still be running: end without running destructors under their feet.
  std::cout.flush();
  std::fflush(nullptr);
  std::quick_exit(0);
}

}  // namespace pelsor
