#include "app/win32/tray.h"

#include <shellapi.h>

#include "app/manager.h"
#include "app/win32/event_loop.h"
#include "platform/error.h"
#include "platform/win32/win.h"

namespace pelsor {

namespace {

NOTIFYICONDATAW icon_data(HWND owner) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = owner;
  data.uID = kTrayIconId;
  return data;
}

void append_item(HMENU menu, UINT flags, UINT id, std::string_view text) {
  const std::wstring wide = platform::to_wide(text);
  AppendMenuW(menu, flags, id, wide.c_str());
}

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
  HICON icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, 0));
  if (!icon) return std::unexpected("아이콘 리소스를 읽지 못했습니다: " + platform::last_os_error().text);
  HMENU menu = build_menu(stealth);
  if (!menu) {
    DestroyIcon(icon);
    return std::unexpected("메뉴를 만들지 못했습니다: " + platform::last_os_error().text);
  }
  std::unique_ptr<Tray> tray(new Tray(owner, menu, icon));
  tray->stealth_ = stealth;
  if (!tray->add()) {
    // The destructor's delete of an icon that was never added does no harm.
    return std::unexpected(
        std::string("Shell_NotifyIconW(NIM_ADD) 가 실패했습니다 (작업 표시줄의 알림 영역이 없습니다)."));
  }
  return tray;
}

Tray::Tray(HWND owner, HMENU menu, HICON icon) : owner_(owner), menu_(menu), icon_(icon) {}

Tray::~Tray() {
  NOTIFYICONDATAW data = icon_data(owner_);
  Shell_NotifyIconW(NIM_DELETE, &data);
  DestroyMenu(menu_);
  DestroyIcon(icon_);
}

bool Tray::add() {
  NOTIFYICONDATAW data = icon_data(owner_);
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = kTrayMessage;
  data.hIcon = icon_;
  wcscpy_s(data.szTip, L"Pelsor");
  return Shell_NotifyIconW(NIM_ADD, &data);
}

void Tray::add_again() { (void)add(); }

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
  TrackPopupMenuEx(menu_, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, owner_, nullptr);
  PostMessageW(owner_, WM_NULL, 0, 0);
}

std::optional<UserEvent> Tray::command_event(UINT id) {
  if (id == kTrayItemOpen) return MenuItemEvent{std::string(kMenuOpen)};
  if (id == kTrayItemQuit) return MenuItemEvent{std::string(kMenuQuit)};
  if (id != kTrayItemStealth) return std::nullopt;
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
