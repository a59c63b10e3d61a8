// The notification-area icon and its menu (Shell_NotifyIconW, a popup menu owned by the event
// window). Needs: shell32, user32.
#pragma once

#include <windows.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "app/tunnel_tray.h"
#include "app/user_event.h"

namespace pelsor {

// Command ids of the menu items, in the order of the menu; a menu command arrives at the event
// window as WM_COMMAND with one of them.
inline constexpr UINT kTrayItemVersion = 1;
inline constexpr UINT kTrayItemOpen = 3;
inline constexpr UINT kTrayItemStealth = 4;
inline constexpr UINT kTrayItemQuit = 6;
// Below a separator, only while the tunnel is on.
inline constexpr UINT kTrayItemReconnect = 8;

// The icon's id under its owner window.
inline constexpr UINT kTrayIconId = 1;

class Tray {
 public:
  // Adds the icon (resource 1 at 32 x 32, tooltip "Pelsor") for the owner window, whose messages
  // then carry kTrayMessage; the stealth item starts checked when `stealth` is set.
  [[nodiscard]] static std::expected<std::unique_ptr<Tray>, std::string> create(HWND owner, bool stealth);
  ~Tray();  // removes the icon
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // The event for a message of the icon: ShowRequested for a left click at its release; nothing
  // for the rest. A right click opens the menu, whose choice comes back as a WM_COMMAND.
  std::optional<UserEvent> icon_event(LPARAM lparam);

  // The event for a WM_COMMAND of the menu, or nothing for another command. Choosing the stealth
  // item flips its mark first, so the mark holds the user's wish.
  std::optional<UserEvent> command_event(UINT id);

  bool stealth_mark() const;
  // Sets the mark without counting as a choice of the item.
  void set_stealth_mark(bool on);

  // The tunnel's tooltip, icon (resource 2 while not connected) and reconnect item; unchanged
  // parts are left alone, so the notification area is not asked every second.
  void show_tunnel(const TrayView& view);

  // A balloon from the icon: a warning when the tunnel went down, information when it is back.
  void show_notice(const TrayNotice& notice);

 private:
  Tray(HWND owner, HMENU menu, HICON icon, HICON offline_icon);
  bool add();
  void show_menu();
  void set_reconnect_item(bool shown);

  HWND owner_;
  HMENU menu_;
  HICON icon_;
  HICON offline_icon_;
  bool stealth_ = false;  // the mark as last set, when the native menu cannot be read
  TrayView shown_{"Pelsor", TrayIconKind::normal, false};
};

}  // namespace pelsor
