// The desktop's notification server (org.freedesktop.Notifications) for the window tests, started
// by their session bus on the first call, as desktops whose server is D-Bus-activated (Xfce, MATE,
// dunst) start theirs. Appends each Notify call to the file named by its argument, one JSON object
// per line. Ends when the bus goes away.
#include <gio/gio.h>

#include <fstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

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

struct Server {
  std::string record;  // the file the calls go to
  guint32 shown = 0;
};

nlohmann::json notify_call(GVariant* parameters) {
  const gchar* app_name = nullptr;
  const gchar* app_icon = nullptr;
  const gchar* summary = nullptr;
  const gchar* body = nullptr;
  guint32 replaces = 0;
  gint32 expire = 0;
  GVariant* hints = nullptr;
  g_variant_get(parameters, "(&su&s&s&s^a&s@a{sv}i)", &app_name, &replaces, &app_icon, &summary, &body, nullptr, &hints,
                &expire);
  const gchar* entry = "";
  (void)g_variant_lookup(hints, "desktop-entry", "&s", &entry);
  nlohmann::json call{{"app_name", app_name}, {"app_icon", app_icon},   {"summary", summary},
                      {"body", body},         {"desktop_entry", entry}, {"expire", expire}};
  g_variant_unref(hints);
  return call;
}

void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer data) {
  auto* server = static_cast<Server*>(data);
  const std::string_view name = method;
  if (name == "GetCapabilities") {
    const gchar* capabilities[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test", "pelsor", "1", "1.2"));
  } else {
    std::ofstream(server->record, std::ios::app) << notify_call(parameters).dump() << "\n";
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++server->shown));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  Server server{argv[1]};
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 1;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
  const GDBusInterfaceVTable vtable{on_method, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, &server,
                                    nullptr, nullptr);
  g_bus_own_name_on_connection(bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                               nullptr, nullptr);
  // The connection ends the process when the bus closes it.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
