#include "window/tray_host.h"

#include <stdexcept>

namespace pelsor::e2e {

namespace {

constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" name="service" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" name="service" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

std::string variant_text(GVariant* value) {
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
    return g_variant_get_string(value, nullptr);
  gchar* printed = g_variant_print(value, FALSE);
  std::string text = printed;
  g_free(printed);
  return text;
}

}  // namespace

TrayHost::TrayHost() {
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus_) throw std::runtime_error("no session bus");
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable{on_method, on_property, nullptr, {}};
  object_id_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this,
                                                 nullptr, nullptr);
  owner_id_ = g_bus_own_name_on_connection(
      bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer data) { static_cast<TrayHost*>(data)->owned_ = true; }, nullptr, this,
      nullptr);
}

TrayHost::~TrayHost() {
  if (item_watch_) g_bus_unwatch_name(item_watch_);
  g_bus_unown_name(owner_id_);
  g_dbus_connection_unregister_object(bus_, object_id_);
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
}

void TrayHost::on_method(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* host = static_cast<TrayHost*>(data);
  if (std::string(method) == "RegisterStatusNotifierItem") {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // Items register with their object path (Ayatana) or with a bus name.
    host->item_bus_name_ = sender;
    host->item_path_ = service[0] == '/' ? service : "/StatusNotifierItem";
    // As a panel does, the icon goes when its program leaves the bus.
    if (host->item_watch_) g_bus_unwatch_name(host->item_watch_);
    host->item_watch_ = g_bus_watch_name_on_connection(
        bus, sender, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
        [](GDBusConnection*, const gchar*, gpointer data) {
          auto* self = static_cast<TrayHost*>(data);
          self->item_bus_name_.clear();
          self->item_path_.clear();
        },
        host, nullptr);
    g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", (host->item_bus_name_ + host->item_path_).c_str()), nullptr);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* TrayHost::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                GError**, gpointer data) {
  auto* host = static_cast<TrayHost*>(data);
  std::string name = property;
  if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (name == "ProtocolVersion") return g_variant_new_int32(0);
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  if (host->has_item()) g_variant_builder_add(&items, "s", (host->item_bus_name_ + host->item_path_).c_str());
  return g_variant_builder_end(&items);
}

GVariant* TrayHost::call_item(const char* interface, const char* path, const char* method, GVariant* parameters) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus_, item_bus_name_.c_str(), path, interface, method, parameters,
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (!reply) {
    std::string message = error ? error->message : "no reply";
    g_clear_error(&error);
    throw std::runtime_error(std::string(method) + ": " + message);
  }
  return reply;
}

std::string TrayHost::item_property(const char* name) {
  GVariant* reply = call_item("org.freedesktop.DBus.Properties", item_path_.c_str(), "Get",
                              g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::string text = variant_text(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return text;
}

std::string TrayHost::menu_path() { return item_property("Menu"); }

std::vector<MenuEntry> TrayHost::menu() {
  const std::string path = menu_path();
  const gchar* no_properties[] = {nullptr};
  GVariant* reply =
      call_item("com.canonical.dbusmenu", path.c_str(), "GetLayout", g_variant_new("(ii^as)", 0, -1, no_properties));
  guint revision = 0;
  GVariant* layout = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &layout);
  GVariant* children = g_variant_get_child_value(layout, 2);
  std::vector<MenuEntry> entries;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    MenuEntry entry;
    GVariant* properties = nullptr;
    g_variant_get(child, "(i@a{sv}av)", &entry.id, &properties, nullptr);
    entry.type = "standard";
    const gchar* text = nullptr;
    if (g_variant_lookup(properties, "type", "&s", &text)) entry.type = text;
    if (g_variant_lookup(properties, "label", "&s", &text)) entry.label = text;
    if (g_variant_lookup(properties, "toggle-type", "&s", &text)) entry.toggle_type = text;
    gboolean enabled = TRUE;
    if (g_variant_lookup(properties, "enabled", "b", &enabled)) entry.enabled = enabled;
    gint32 state = -1;
    if (g_variant_lookup(properties, "toggle-state", "i", &state)) entry.toggle_state = state;
    // Hidden entries are not shown by any panel.
    gboolean visible = TRUE;
    if (!g_variant_lookup(properties, "visible", "b", &visible) || visible) entries.push_back(entry);
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return entries;
}

void TrayHost::click(int id) {
  const std::string path = menu_path();
  g_variant_unref(call_item("com.canonical.dbusmenu", path.c_str(), "Event",
                            g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u)));
}

void TrayHost::secondary_activate() {
  g_variant_unref(
      call_item("org.kde.StatusNotifierItem", item_path_.c_str(), "SecondaryActivate", g_variant_new("(ii)", 0, 0)));
}

}  // namespace pelsor::e2e
