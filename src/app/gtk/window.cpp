#include "app/gtk/window.h"

#include <string>

#include "app/gtk/icon_files.h"
#include "app/icon.h"
#include "app/window_layout.h"

namespace pelsor {

namespace {

void set_icons(GtkWindow* window) {
  GList* icons = nullptr;
  for (int size : kIconSizes) icons = g_list_append(icons, icon_pixbuf(size));
  gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
}

GdkMonitor* primary_monitor(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
  // Without a primary monitor: the one that holds the screen origin.
  return gdk_display_get_monitor_at_point(display, 0, 0);
}

void centre_on_primary_monitor(GtkWindow* window) {
  GdkMonitor* monitor = primary_monitor(window);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);  // the full rectangle, not the work area
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  Point origin = centered_origin({area.x, area.y, area.width, area.height}, width, height);
  gtk_window_move(window, origin.x, origin.y);
}

}  // namespace

GtkWindow* build_window(GtkApplication* app, bool stealth) {
  auto* window = GTK_WINDOW(gtk_application_window_new(app));
  gtk_window_set_title(window, std::string(kWindowTitle).c_str());
  gtk_window_set_default_size(window, kWindowWidth, kWindowHeight);
  set_icons(window);
  set_taskbar_entry(window, !stealth);
  centre_on_primary_monitor(window);
  return window;
}

void reveal_window(GtkWindow* window) {
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_deiconify(window);
  gtk_window_present(window);
}

void hide_window(GtkWindow* window) { gtk_widget_hide(GTK_WIDGET(window)); }

void set_taskbar_entry(GtkWindow* window, bool shown) {
  gtk_window_set_skip_taskbar_hint(window, !shown);
  gtk_window_set_skip_pager_hint(window, !shown);
}

}  // namespace pelsor
