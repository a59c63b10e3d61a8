#include "app/gtk/tray.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "app/gtk/icon_files.h"

namespace pelsor {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

bool status_notifier_host_registered() {
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  g_autoptr(GVariant) reply =
      g_dbus_connection_call_sync(bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 3000, nullptr, nullptr);
  if (!reply) return false;
  g_autoptr(GVariant) value = nullptr;
  g_variant_get(reply, "(v)", &value);
  return g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
}

bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(xdisplay));
  Atom atom = XInternAtom(xdisplay, selection.c_str(), False);
  return XGetSelectionOwner(xdisplay, atom) != None;
}

struct ItemHook {
  std::function<void(const std::string&)> on_item;
  std::string id;
};

void item_activated(GtkMenuItem*, gpointer data) {
  auto* hook = static_cast<ItemHook*>(data);
  hook->on_item(hook->id);
}

void release_hook(gpointer data, GClosure*) { delete static_cast<ItemHook*>(data); }

GtkWidget* add_item(GtkWidget* menu, GtkWidget* item) {
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  gtk_widget_show(item);
  return item;
}

gulong connect_item(GtkWidget* item, const std::function<void(const std::string&)>& on_item, std::string_view id) {
  return g_signal_connect_data(item, "activate", G_CALLBACK(item_activated), new ItemHook{on_item, std::string(id)},
                               release_hook, GConnectFlags(0));
}

}  // namespace

struct Tray::Parts {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  GtkWidget* stealth_item = nullptr;
  gulong stealth_handler = 0;
  GtkWidget* reconnect_separator = nullptr;
  GtkWidget* reconnect_item = nullptr;
  TrayView shown{"Pelsor", TrayIconKind::normal, false};
};

bool tray_host_available() { return status_notifier_host_registered() || xembed_tray_present(); }

void show_desktop_notice(const TrayNotice& notice) {
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("pelsor-manager"));
  const gchar* no_actions[] = {nullptr};
  // The bus may start the notification server for this call: Xfce's, MATE's and dunst, among
  // others, run only once a first notification asks for them.
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify",
                         g_variant_new("(susss^as@a{sv}i)", "Pelsor", 0u, kIconName, notice.title.c_str(),
                                       notice.body.c_str(), no_actions, g_variant_builder_end(&hints), -1),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(const std::filesystem::path& icon_theme_root,
                                                               bool stealth,
                                                               const std::function<void(const std::string&)>& on_item) {
  if (!tray_host_available())
    return std::unexpected(std::string("알림 영역(StatusNotifierItem 호스트나 시스템 트레이)이 없습니다."));
  if (auto written = write_icon_theme(icon_theme_root); !written) return std::unexpected(written.error());

  auto parts = std::make_unique<Parts>();
  parts->menu = gtk_menu_new();
  g_object_ref_sink(parts->menu);
  GtkWidget* version = add_item(parts->menu, gtk_menu_item_new_with_label(std::string(kMenuVersionText).c_str()));
  gtk_widget_set_sensitive(version, FALSE);
  add_item(parts->menu, gtk_separator_menu_item_new());
  GtkWidget* open = add_item(parts->menu, gtk_menu_item_new_with_label("Pelsor 설정 열기"));
  connect_item(open, on_item, kMenuOpen);
  parts->stealth_item = add_item(parts->menu, gtk_check_menu_item_new_with_label("잠수함 모드"));
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(parts->stealth_item), stealth);
  parts->stealth_handler = connect_item(parts->stealth_item, on_item, kMenuStealth);
  add_item(parts->menu, gtk_separator_menu_item_new());
  GtkWidget* quit = add_item(parts->menu, gtk_menu_item_new_with_label("Pelsor 종료"));
  connect_item(quit, on_item, kMenuQuit);
  // Below the others, shown only while the tunnel is on.
  parts->reconnect_separator = gtk_separator_menu_item_new();
  gtk_menu_shell_append(GTK_MENU_SHELL(parts->menu), parts->reconnect_separator);
  parts->reconnect_item = gtk_menu_item_new_with_label(std::string(kMenuReconnectText).c_str());
  gtk_menu_shell_append(GTK_MENU_SHELL(parts->menu), parts->reconnect_item);
  connect_item(parts->reconnect_item, on_item, kMenuReconnect);

  const std::string theme_path = icon_theme_root.string();
  parts->indicator = app_indicator_new_with_path("pelsor-manager", kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                 theme_path.c_str());
  app_indicator_set_icon_full(parts->indicator, kIconName, "Pelsor");
  // Hosts show the title as the icon's tooltip.
  app_indicator_set_title(parts->indicator, "Pelsor");
  app_indicator_set_menu(parts->indicator, GTK_MENU(parts->menu));
  // A middle click (the host's secondary activation) opens the window.
  app_indicator_set_secondary_activate_target(parts->indicator, open);
  app_indicator_set_status(parts->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return std::unique_ptr<Tray>(new Tray(std::move(parts)));
}

Tray::Tray(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

void Tray::show_tunnel(const TrayView& view) {
  TrayView& shown = parts_->shown;
  if (view.tooltip != shown.tooltip) app_indicator_set_title(parts_->indicator, view.tooltip.c_str());
  if (view.icon != shown.icon) {
    const bool offline = view.icon == TrayIconKind::offline;
    app_indicator_set_icon_full(parts_->indicator, offline ? kOfflineIconName : kIconName,
                                offline ? "Pelsor (터널 연결 안 됨)" : "Pelsor");
  }
  if (view.reconnect_item != shown.reconnect_item) {
    gtk_widget_set_visible(parts_->reconnect_separator, view.reconnect_item);
    gtk_widget_set_visible(parts_->reconnect_item, view.reconnect_item);
  }
  shown = view;
}

Tray::~Tray() {
  app_indicator_set_status(parts_->indicator, APP_INDICATOR_STATUS_PASSIVE);
  g_object_unref(parts_->indicator);
  gtk_widget_destroy(parts_->menu);
  g_object_unref(parts_->menu);
}

bool Tray::stealth_mark() const { return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(parts_->stealth_item)); }

void Tray::set_stealth_mark(bool on) {
  // Setting the mark activates the item in GTK; that must not read as the user's choice.
  g_signal_handler_block(parts_->stealth_item, parts_->stealth_handler);
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(parts_->stealth_item), on);
  g_signal_handler_unblock(parts_->stealth_item, parts_->stealth_handler);
}

}  // namespace pelsor
