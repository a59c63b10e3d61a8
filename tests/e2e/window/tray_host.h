// The test plays the desktop's tray: it owns org.kde.StatusNotifierWatcher on the session bus,
// says a host is registered, records the items that register, and drives an item's menu through
// the dbusmenu interface as a panel would.
#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>
#include <vector>

namespace pelsor::e2e {

struct MenuEntry {
  int id = 0;
  std::string type;  // "separator" or "standard"
  std::string label;
  bool enabled = true;
  std::string toggle_type;  // "checkmark" for a check item
  int toggle_state = -1;
};

class TrayHost {
 public:
  TrayHost();  // owns the watcher name; wait for owns_name() before starting the program
  ~TrayHost();
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  bool owns_name() const { return owned_; }
  bool has_item() const { return !item_bus_name_.empty(); }

  // A property of the registered item's org.kde.StatusNotifierItem interface, as text.
  std::string item_property(const char* name);
  std::vector<MenuEntry> menu();
  void click(int id);
  // The item's secondary activation (a middle click on most panels).
  void secondary_activate();

 private:
  static void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data);
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                               GError**, gpointer data);
  GVariant* call_item(const char* interface, const char* path, const char* method, GVariant* parameters);
  std::string menu_path();

  GDBusConnection* bus_ = nullptr;
  guint owner_id_ = 0;
  guint object_id_ = 0;
  guint item_watch_ = 0;
  bool owned_ = false;
  std::string item_bus_name_;
  std::string item_path_;
};

}  // namespace pelsor::e2e
