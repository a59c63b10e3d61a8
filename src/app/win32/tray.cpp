/*
 * Puts an icon in the Windows notification area and turns clicks on it, and choices from its popup
 * menu, into user events. A click reaches the owner window as kTrayMessage and is decoded by
 * icon_event; a right click opens the menu, whose choice comes back separately as WM_COMMAND for
 * command_event. In the other direction, tunnel state is compared with the last view shown, so
 * that only differences reach the shell and the menu.
 */
#include "app/win32/tray.h"

#include <shellapi.h>

#include "app/manager.h"
#include "app/win32/event_loop.h"
#include "platform/error.h"
#include "platform/win32/win.h"

namespace pelsor {

namespace {

// The shell identifies the icon by window and id together, so adding, changing and deleting it all
// start from this same pair. The rest is zero; each caller sets uFlags for the fields it fills.
NOTIFYICONDATAW icon_data(HWND owner) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = owner;
  data.uID = kTrayIconId;
  return data;
}

// Copies text into a fixed field of NOTIFYICONDATAW, cut to fit with its terminating zero.
template <std::size_t N>
void copy_field(wchar_t (&field)[N], std::string_view text) {
  // N comes from the array itself: a field of 128 units keeps at most 127 plus the zero.
  const std::wstring wide = platform::to_wide(text);
  wcsncpy_s(field, wide.c_str(), _TRUNCATE);
}

// Loaded without LR_SHARED, so the caller owns the handle and must pass it to DestroyIcon.
HICON load_icon(int resource) {
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(resource), IMAGE_ICON, 32, 32, 0));
}

void append_item(HMENU menu, UINT flags, UINT id, std::string_view text) {
  const std::wstring wide = platform::to_wide(text);
  AppendMenuW(menu, flags, id, wide.c_str());
}

// Leaves six entries, separators included, with quit last. The reconnect item is absent, matching
// the initial shown_.
HMENU build_menu(bool stealth) {
  HMENU menu = CreatePopupMenu();
  if (!menu) return nullptr;
  append_item(menu, MF_STRING | MF_GRAYED, kTrayItemVersion, kMenuVersionText);
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  append_item(menu, MF_STRING, kTrayItemOpen, "Pelsor 설정 열기");
  append_item(menu, MF_STRING | (stealth ? MF_CHECKED : MF_UNCHECKED), kTrayItemStealth, "잠수함 모드");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  append_item(menu, MF_STRING, kTrayItemQuit, "Pelsor 종료");
  return menu;
}

}  // namespace

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(HWND owner, bool stealth) {
  HICON icon = load_icon(1);
  if (!icon) return std::unexpected("아이콘 리소스를 읽지 못했습니다: " + platform::last_os_error().text);
  HICON offline_icon = load_icon(2);
  if (!offline_icon) {
    // Read before the clean-up, since DestroyIcon may overwrite the thread's last error.
    auto error = platform::last_os_error();
    DestroyIcon(icon);
    return std::unexpected("아이콘 리소스를 읽지 못했습니다: " + error.text);
  }
  HMENU menu = build_menu(stealth);
  if (!menu) {
    auto error = platform::last_os_error();
    DestroyIcon(icon);
    DestroyIcon(offline_icon);
    return std::unexpected("메뉴를 만들지 못했습니다: " + error.text);
  }
  // From here the Tray owns the menu and both icons, so a later failure needs no manual clean-up.
  std::unique_ptr<Tray> tray(new Tray(owner, menu, icon, offline_icon));
  tray->stealth_ = stealth;
  if (!tray->add()) {
    // The destructor's delete of an icon that was never added does no harm.
    return std::unexpected(
        std::string("Shell_NotifyIconW(NIM_ADD) 가 실패했습니다 (작업 표시줄의 알림 영역이 없습니다)."));
  }
  return tray;
}

Tray::Tray(HWND owner, HMENU menu, HICON icon, HICON offline_icon)
    : owner_(owner), menu_(menu), icon_(icon), offline_icon_(offline_icon) {}

Tray::~Tray() {
  // The icon leaves the notification area before its handles are destroyed. The owner window is
  // only borrowed and stays.
  NOTIFYICONDATAW data = icon_data(owner_);
  Shell_NotifyIconW(NIM_DELETE, &data);
  DestroyMenu(menu_);
  DestroyIcon(icon_);
  DestroyIcon(offline_icon_);
}

bool Tray::add() {
  NOTIFYICONDATAW data = icon_data(owner_);
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = kTrayMessage;
  data.hIcon = shown_.icon == TrayIconKind::offline ? offline_icon_ : icon_;
  copy_field(data.szTip, shown_.tooltip);
  return Shell_NotifyIconW(NIM_ADD, &data);
}

void Tray::show_tunnel(const TrayView& view) {
  if (view.tooltip != shown_.tooltip || view.icon != shown_.icon) {
    NOTIFYICONDATAW data = icon_data(owner_);
    data.uFlags = NIF_ICON | NIF_TIP;
    data.hIcon = view.icon == TrayIconKind::offline ? offline_icon_ : icon_;
    copy_field(data.szTip, view.tooltip);
    Shell_NotifyIconW(NIM_MODIFY, &data);
  }
  if (view.reconnect_item != shown_.reconnect_item) set_reconnect_item(view.reconnect_item);
  shown_ = view;
}

// Call only on a change, as show_tunnel does: hiding removes whatever entry is last. Shown, the
// menu has eight entries; deleting the reconnect item leaves seven, and position 6 is its
// separator.
void Tray::set_reconnect_item(bool shown) {
  if (shown) {
    AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr);
    append_item(menu_, MF_STRING, kTrayItemReconnect, kMenuReconnectText);
    return;
  }
  DeleteMenu(menu_, kTrayItemReconnect, MF_BYCOMMAND);
  // The separator above it is now the last entry.
  DeleteMenu(menu_, GetMenuItemCount(menu_) - 1, MF_BYPOSITION);
}

void Tray::show_notice(const TrayNotice& notice) {
  NOTIFYICONDATAW data = icon_data(owner_);
  // With NIF_INFO alone, the tooltip and icon stay as they are.
  data.uFlags = NIF_INFO;
  copy_field(data.szInfoTitle, notice.title);
  copy_field(data.szInfo, notice.body);
  data.dwInfoFlags = notice.down ? NIIF_WARNING : NIIF_INFO;
  Shell_NotifyIconW(NIM_MODIFY, &data);
}

std::optional<UserEvent> Tray::icon_event(LPARAM lparam) {
  switch (LOWORD(lparam)) {
    case WM_LBUTTONUP: return ShowRequestedEvent{};
    case WM_RBUTTONUP: show_menu(); return std::nullopt;
    default: return std::nullopt;
  }
}

void Tray::show_menu() {
  POINT at{};
  GetCursorPos(&at);
  // Without the foreground the menu would stay open when the user clicks elsewhere; the empty
  // message afterwards lets a second click on the icon open it again.
  SetForegroundWindow(owner_);
  // Without TPM_RETURNCMD the choice is sent to the owner as WM_COMMAND.
  TrackPopupMenuEx(menu_, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, owner_, nullptr);
  PostMessageW(owner_, WM_NULL, 0, 0);
}

std::optional<UserEvent> Tray::command_event(UINT id) {
  if (id == kTrayItemOpen) return MenuItemEvent{std::string(kMenuOpen)};
  if (id == kTrayItemQuit) return MenuItemEvent{std::string(kMenuQuit)};
  if (id == kTrayItemReconnect) return MenuItemEvent{std::string(kMenuReconnect)};
  if (id != kTrayItemStealth) return std::nullopt;
  // Windows does not toggle check marks itself. The event names only the item, so the new state
  // has to be read from stealth_mark.
  set_stealth_mark(!stealth_mark());
  return MenuItemEvent{std::string(kMenuStealth)};
}

bool Tray::stealth_mark() const {
  MENUITEMINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = MIIM_STATE;
  if (!GetMenuItemInfoW(menu_, kTrayItemStealth, FALSE, &info)) return stealth_;
  return (info.fState & MFS_CHECKED) != 0;
}

void Tray::set_stealth_mark(bool on) {
  stealth_ = on;
  CheckMenuItem(menu_, kTrayItemStealth, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}

}  // namespace pelsor
