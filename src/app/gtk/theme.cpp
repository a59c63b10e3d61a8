#include "app/gtk/theme.h"

#include <gtk/gtk.h>

#include <string_view>

namespace pelsor {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";

struct Watch {
  std::function<void(bool)> changed;
};

bool theme_name_is_dark() {
  g_autofree gchar* name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-theme-name", &name, nullptr);
  return name && std::string_view(name).ends_with("-dark");
}

// The portal's value: 1 prefers dark, 0 (no preference) and 2 prefer light. Older portals wrap
// the value of Read in one more variant.
bool scheme_is_dark(GVariant* value) {
  g_autoptr(GVariant) current = g_variant_ref(value);
  while (g_variant_is_of_type(current, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(current);
    g_variant_unref(current);
    current = inner;
  }
  return g_variant_is_of_type(current, G_VARIANT_TYPE_UINT32) && g_variant_get_uint32(current) == 1;
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        gpointer data) {
  const gchar* space = nullptr;
  const gchar* key = nullptr;
  g_autoptr(GVariant) value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
  if (std::string_view(space) == kAppearance && std::string_view(key) == kColorScheme)
    static_cast<Watch*>(data)->changed(scheme_is_dark(value));
}

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (!reply) return;  // no portal: the theme name stays in charge
  g_autoptr(GVariant) value = g_variant_get_child_value(reply, 0);
  static_cast<Watch*>(data)->changed(scheme_is_dark(value));
}

}  // namespace

void watch_color_scheme(std::function<void(bool dark)> changed) {
  changed(theme_name_is_dark());
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  // Lives as long as the program: the subscription never ends.
  auto* watch = new Watch{std::move(changed)};
  g_dbus_connection_signal_subscribe(bus, kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, watch, nullptr);
  g_dbus_connection_call(bus, kPortalName, kPortalPath, kSettingsInterface, "Read",
                         g_variant_new("(ss)", kAppearance, kColorScheme), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                         nullptr, on_read, watch);
}

}  // namespace pelsor
