#include "app/run_manager.h"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/bridge.h"
#include "app/desktop_core.h"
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

namespace pelsor {

namespace {

// The id under which the session bus keeps one manager per user session.
constexpr const char* kApplicationId = "org.pelsor.Manager";

struct Shell {
  GtkApplication* app = nullptr;
  bool loop_started = false;
  GtkWindow* window = nullptr;
  GtkStack* content = nullptr;  // the page, or the text in its place
  GtkLabel* page_lost_text = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<Tray> tray;
  std::shared_ptr<EventHandler> handler;
  EventPoster poster;
  std::optional<InstanceClaim> instance;
  ManagerRun run;
  std::unique_ptr<DesktopCore> core;
  std::jthread show_requests;  // later starts that the session bus cannot hand over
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

std::expected<void, std::string> add_tray(Shell& shell, bool stealth) {
  EventPoster poster = shell.poster;
  auto tray = Tray::create(local_app_dir() / "icons", stealth,
                           [poster](const std::string& id) { poster.post(MenuItemEvent{id}); });
  if (!tray) return std::unexpected(tray.error());
  shell.tray = std::move(*tray);
  return {};
}

constexpr const char* kPageChild = "page";
constexpr const char* kPageLostChild = "page-lost";

// The window holds the page, or the text that says why it cannot be shown.
void build_content(Shell& shell) {
  shell.content = GTK_STACK(gtk_stack_new());
  shell.page_lost_text = GTK_LABEL(gtk_label_new(nullptr));
  gtk_label_set_line_wrap(shell.page_lost_text, TRUE);
  gtk_label_set_justify(shell.page_lost_text, GTK_JUSTIFY_CENTER);
  gtk_stack_add_named(shell.content, GTK_WIDGET(shell.page_lost_text), kPageLostChild);
  gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.content));
  gtk_widget_show_all(GTK_WIDGET(shell.content));
}

// Also on standard error, which the session's journal keeps: the window may be hidden.
void show_page_lost(Shell& shell, const std::string& text) {
  std::cerr << "pelsor-manager: " << text << "\n";
  gtk_label_set_text(shell.page_lost_text, text.c_str());
  gtk_stack_set_visible_child_name(shell.content, kPageLostChild);
}

// The web view stays; a new web process loads the page. Its failure comes back as another
// web-process-terminated.
std::expected<void, std::string> restart_page(Shell& shell) {
  gtk_stack_set_visible_child_name(shell.content, kPageChild);
  load_page(shell.view);
  return {};
}

// What the desktop core asks of GTK. The notifications go through the session bus, with or
// without a tray icon. A runtime update needs nothing of its own: WebKitGTK comes with the system's
// packages and a new web process already runs the installed one.
FrontEnd front_end(Shell& shell) {
  return {
      .reveal_window = [&shell] { reveal_window(shell.window); },
      .hide_window = [&shell] { hide_window(shell.window); },
      .set_taskbar_entry = [&shell](bool shown) { set_taskbar_entry(shell.window, shown); },
      .run_page_script = [&shell](const std::string& script) { run_page_script(shell.view, script); },
      .add_tray = [&shell](bool stealth) { return add_tray(shell, stealth); },
      .tray = tray_controls(shell.tray),
      .show_notice = show_desktop_notice,
      .show_box = [](const std::string& text) { show_error_box(text); },
      .end_loop = [&shell] { g_application_quit(G_APPLICATION(shell.app)); },
      .show_page_lost = [&shell](const std::string& text) { show_page_lost(shell, text); },
      .restart_page = [&shell](PageRestart) { return restart_page(shell); },
  };
}

gboolean on_tick(gpointer data) {
  static_cast<Shell*>(data)->core->tick(std::chrono::steady_clock::now());
  return G_SOURCE_CONTINUE;
}

void on_activate(GApplication*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (!shell.loop_started) {
    shell.loop_started = true;
    shell.core->start_loop(std::chrono::steady_clock::now());
    g_timeout_add_seconds(static_cast<guint>(kTunnelTrayPeriod.count()), on_tick, &shell);
    return;
  }
  // Another start of the program handed over to this one.
  shell.poster.post(ShowRequestedEvent{});
}

gboolean on_close(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<Shell*>(data)->core->close_requested();
  return TRUE;  // the window itself stays: it is never destroyed while the program runs
}

RequestHooks bridge_hooks(Shell& shell) {
  return posting_bridge_hooks(
      shell.poster, [&shell](const PickRequest& request, std::function<void(std::optional<std::string>)> done) {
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
  GtkApplication* first = app;
  app = nullptr;  // kept: the caller owns it now
  return first;
}

// GTK's own texts (title, error boxes, file dialog) show Korean even where the system has no Korean
// font; without the faces the program still runs, with whatever fonts there are.
void add_korean_fonts() {
  auto runtime = platform::prepare_runtime_dir();
  auto added = runtime ? add_embedded_fonts(*runtime / "pelsor-fonts")
                       : std::expected<void, std::string>(std::unexpect, runtime.error().text);
  if (!added) std::cerr << "pelsor-manager: 내장 글꼴을 쓰지 못했습니다: " << added.error() << "\n";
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
  shell.run.start_desk_services();
  shell.run.load_settings();

  shell.handler = std::make_shared<EventHandler>(
      [&shell](UserEvent& event) { shell.core->handle(event, std::chrono::steady_clock::now()); });
  shell.poster = EventPoster(shell.handler);
  shell.core = std::make_unique<DesktopCore>(
      shell.run, front_end(shell),
      DesktopOptions{.background = background,
                     .post = [poster = shell.poster](UserEvent event) { poster.post(std::move(event)); }});
  shell.core->serve_control();
  if (auto runtime = prepare_socket_folder(deskrun_log))
    shell.show_requests =
        serve_show_requests(*runtime, [poster = shell.poster] { poster.post(ShowRequestedEvent{}); }, deskrun_log);

  shell.window = build_window(shell.app, shell.run.start_flags().stealth);
  g_signal_connect(shell.window, "delete-event", G_CALLBACK(on_close), &shell);
  build_content(shell);
  shell.view =
      build_web_view(GTK_CONTAINER(shell.content), local_app_dir() / "webview", local_cache_dir(),
                     {.on_message = [&shell, hooks = bridge_hooks(shell)](
                                        const std::string& text) { handle_request(shell.run.state(), text, hooks); },
                      // Raised by the view itself: the core answers on a later turn of the loop.
                      .on_process_failed = [poster = shell.poster](
                                               const std::string& reason) { poster.post(PageFailedEvent{reason}); }});
  gtk_container_child_set(GTK_CONTAINER(shell.content), GTK_WIDGET(shell.view), "name", kPageChild, nullptr);
  gtk_stack_set_visible_child_name(shell.content, kPageChild);
  watch_color_scheme([&shell](bool dark) { apply_theme(shell, dark); });

  g_signal_connect(shell.app, "activate", G_CALLBACK(on_activate), &shell);
  g_application_hold(G_APPLICATION(shell.app));  // the hidden window alone would not keep it running
  g_application_run(G_APPLICATION(shell.app), 0, nullptr);

  shell.run.stop_control();  // also when the window's close button ended the loop
  // The page's worker threads may still be running: end without running destructors under their feet.
  std::cout.flush();
  std::fflush(nullptr);
  std::quick_exit(0);
}

}  // namespace pelsor
