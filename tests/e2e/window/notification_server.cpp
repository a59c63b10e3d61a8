#include "window/notification_server.h"

#include <stdexcept>
#include <string_view>

namespace pelsor::e2e {

namespace {

constexpr const char* kXml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

}  // namespace

NotificationServer::NotificationServer() {
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus_) throw std::runtime_error("no session bus");
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
  static const GDBusInterfaceVTable vtable{on_method, nullptr, nullptr, {}};
  object_id_ = g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications", node->interfaces[0], &vtable,
                                                 this, nullptr, nullptr);
  owner_id_ = g_bus_own_name_on_connection(
      bus_, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer data) { static_cast<NotificationServer*>(data)->owned_ = true; },
      nullptr, this, nullptr);
}

NotificationServer::~NotificationServer() {
  g_bus_unown_name(owner_id_);
  g_dbus_connection_unregister_object(bus_, object_id_);
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
}

void NotificationServer::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* server = static_cast<NotificationServer*>(data);
  const std::string_view name = method;
  if (name == "GetCapabilities") {
    const gchar* capabilities[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    return;
  }
  if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test", "pelsor", "1", "1.2"));
    return;
  }
  const gchar* app_name = nullptr;
  const gchar* app_icon = nullptr;
  const gchar* summary = nullptr;
  const gchar* body = nullptr;
  guint32 replaces = 0;
  gint32 expire = 0;
  GVariant* hints = nullptr;
  g_variant_get(parameters, "(&su&s&s&s^a&s@a{sv}i)", &app_name, &replaces, &app_icon, &summary, &body, nullptr, &hints,
                &expire);
  ShownNotification shown{app_name, app_icon, summary, body, {}};
  const gchar* entry = nullptr;
  if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) shown.desktop_entry = entry;
  g_variant_unref(hints);
  server->shown_.push_back(std::move(shown));
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", static_cast<guint32>(server->shown_.size())));
}

}  // namespace pelsor::e2e
