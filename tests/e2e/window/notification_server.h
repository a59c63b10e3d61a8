// The test plays the desktop's notification server (org.freedesktop.Notifications) and keeps
// what each Notify call asked to show.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pelsor::e2e {

struct ShownNotification {
  std::string app_name;
  std::string app_icon;
  std::string summary;
  std::string body;
  std::string desktop_entry;  // the hint of that name, or empty
};

class NotificationServer {
 public:
  NotificationServer();
  ~NotificationServer();
  NotificationServer(const NotificationServer&) = delete;
  NotificationServer& operator=(const NotificationServer&) = delete;

  bool owns_name() const { return owned_; }
  // What was shown so far, oldest first. Calls arrive through this thread's main loop.
  const std::vector<ShownNotification>& shown() const { return shown_; }

 private:
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data);

  GDBusConnection* bus_ = nullptr;
  guint owner_id_ = 0;
  guint object_id_ = 0;
  bool owned_ = false;
  std::vector<ShownNotification> shown_;
};

}  // namespace pelsor::e2e
