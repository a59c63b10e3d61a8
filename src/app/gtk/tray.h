// The notification-area icon and its menu, through Ayatana AppIndicator (StatusNotifierItem, with
// the XEmbed tray as Ayatana's own fallback).
// Needs: libayatana-appindicator3-dev, libgtk-3-dev, libx11-dev.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/manager.h"
#include "app/tunnel_tray.h"

namespace pelsor {

// True when the desktop shows tray icons at all: a StatusNotifierItem host is registered on the
// session bus, or an XEmbed system tray owns its selection on the display.
bool tray_host_available();

// A desktop notification through the freedesktop notification service of the session bus; sent
// without waiting, and dropped without a word where no such service runs.
void show_desktop_notice(const TrayNotice& notice);

class Tray {
 public:
  // Chosen items are handed to on_item (on the main thread) with their id.
  [[nodiscard]] static std::expected<std::unique_ptr<Tray>, std::string> create(
      const std::filesystem::path& icon_theme_root, bool stealth,
      const std::function<void(const std::string&)>& on_item);
  ~Tray();  // removes the icon
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  bool stealth_mark() const;
  // Sets the check mark without counting as a choice of the item.
  void set_stealth_mark(bool on);

  // The tunnel's tooltip (the item's title, which hosts show as its tooltip), icon and reconnect
  // item; unchanged parts are left alone, so the host is not told of a change every second.
  void show_tunnel(const TrayView& view);

  struct Parts;

 private:
  explicit Tray(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace pelsor
