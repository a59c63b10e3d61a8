// The test plays the desktop settings portal (org.freedesktop.portal.Settings), which tells
// programs the desktop's colour scheme and announces its changes.
#pragma once

#include <gio/gio.h>

#include <cstdint>

namespace pelsor::e2e {

class SettingsPortal {
 public:
  // color-scheme: 0 no preference, 1 prefer dark, 2 prefer light.
  explicit SettingsPortal(std::uint32_t color_scheme);
  ~SettingsPortal();
  SettingsPortal(const SettingsPortal&) = delete;
  SettingsPortal& operator=(const SettingsPortal&) = delete;

  bool owns_name() const { return owned_; }
  // Changes the scheme and announces it, as the desktop does when the user switches.
  void change(std::uint32_t color_scheme);

 private:
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data);

  GDBusConnection* bus_ = nullptr;
  guint owner_id_ = 0;
  guint object_id_ = 0;
  bool owned_ = false;
  std::uint32_t color_scheme_;
};

}  // namespace pelsor::e2e
