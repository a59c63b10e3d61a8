#include "app/win32/window.h"

#include <dwmapi.h>
#include <shobjidl.h>

#include "app/window_layout.h"
#include "platform/error.h"
#include "platform/win32/win.h"

namespace pelsor {

namespace {

WindowHandlers* handlers_of(HWND window) {
  return reinterpret_cast<WindowHandlers*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// A theme change arrives as WM_SETTINGCHANGE naming "ImmersiveColorSet".
bool is_theme_change(UINT message, LPARAM lparam) {
  if (message != WM_SETTINGCHANGE || lparam == 0) return false;
  return std::wstring_view(reinterpret_cast<const wchar_t*>(lparam)) == L"ImmersiveColorSet";
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  WindowHandlers* handlers = handlers_of(window);
  if (message == kRevealRequestMessage && handlers) {
    handlers->on_reveal_requested();
    return 0;
  }
  if (message == WM_CLOSE && handlers) {
    handlers->on_close();  // the window itself stays: it is never destroyed while the program runs
    return 0;
  }
  if (is_theme_change(message, lparam) && handlers) handlers->on_theme(dark_theme());
  if (message == WM_SIZE && handlers && handlers->on_size) handlers->on_size(wparam == SIZE_MINIMIZED);
  if (message == WM_MOVE && handlers && handlers->on_move) handlers->on_move();
  if (message == WM_SETFOCUS && handlers && handlers->on_focus) handlers->on_focus();
  if (message == WM_DPICHANGED) {
    // Moving to a monitor of another scale: take the size and place Windows suggests.
    const auto* suggested = reinterpret_cast<const RECT*>(lparam);
    SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// The functions of per-monitor scaling, looked up at run time: older systems lack them.
UINT dpi_of(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto get_dpi = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (get_dpi) return get_dpi(window);
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

SIZE outer_size(HWND window, UINT dpi) {
  RECT rect{0, 0, MulDiv(kWindowWidth, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
            MulDiv(kWindowHeight, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
  const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
  using AdjustForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto adjust_for_dpi = reinterpret_cast<AdjustForDpiFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
  if (adjust_for_dpi)
    adjust_for_dpi(&rect, style, FALSE, ex_style, dpi);
  else
    AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

// The primary monitor is the one that holds the screen origin; its full rectangle counts, not
// the work area.
void size_and_centre(HWND window) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  if (!GetMonitorInfoW(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor)) return;
  const RECT& area = monitor.rcMonitor;
  const SIZE size = outer_size(window, dpi_of(window));
  const Point origin =
      centered_origin({area.left, area.top, area.right - area.left, area.bottom - area.top}, size.cx, size.cy);
  SetWindowPos(window, nullptr, origin.x, origin.y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

std::expected<void, std::string> register_class() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = kMainWindowClass;
  // Resource 1 at the system's sizes; without it the window has no icon of its own.
  window_class.hIcon = static_cast<HICON>(LoadImageW(window_class.hInstance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                     GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
  window_class.hIconSm =
      static_cast<HICON>(LoadImageW(window_class.hInstance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                    GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return std::unexpected(platform::last_os_error().text);
  return {};
}

// The hidden window that owns the settings window in stealth mode: Windows gives an owned window
// no taskbar button, also when Explorer starts again or another process shows the window.
HWND stealth_owner() {
  static HWND owner =
      CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  return owner;
}

// The taskbar list's add and delete of the window's button, which take effect at once.
void change_taskbar_button(HWND window, bool shown) {
  ITaskbarList* taskbar = nullptr;
  if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList,
                              reinterpret_cast<void**>(&taskbar))))
    return;
  if (SUCCEEDED(taskbar->HrInit())) {
    if (shown)
      taskbar->AddTab(window);
    else
      taskbar->DeleteTab(window);
  }
  taskbar->Release();
}

void press_alt() {
  INPUT inputs[2]{};
  inputs[0].type = INPUT_KEYBOARD;
  inputs[0].ki.wVk = VK_MENU;
  inputs[1] = inputs[0];
  inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, inputs, sizeof(INPUT));
}

}  // namespace

std::expected<HWND, std::string> build_window(bool stealth, WindowHandlers* handlers) {
  if (auto registered = register_class(); !registered) return std::unexpected(registered.error());
  const std::wstring title = platform::to_wide(kWindowTitle);
  HWND window = CreateWindowExW(0, kMainWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr), handlers);
  if (!window) return std::unexpected(platform::last_os_error().text);
  size_and_centre(window);
  if (stealth) set_taskbar_entry(window, false);
  apply_title_bar(window, dark_theme());
  return window;
}

void reveal_window(HWND window) {
  ShowWindow(window, SW_SHOW);
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  if (!IsWindowVisible(window) || IsIconic(window) || GetForegroundWindow() == window) return;
  if (SetForegroundWindow(window)) return;
  // Windows keeps a background process from taking the foreground; a key press lifts that.
  press_alt();
  SetForegroundWindow(window);
}

void hide_window(HWND window) { ShowWindow(window, SW_HIDE); }

void set_taskbar_entry(HWND window, bool shown) {
  SetWindowLongPtrW(window, GWLP_HWNDPARENT, shown ? 0 : reinterpret_cast<LONG_PTR>(stealth_owner()));
  change_taskbar_button(window, shown);
}

bool dark_theme() {
  DWORD light = 1;
  DWORD size = sizeof(light);
  const LSTATUS status =
      RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  return status == ERROR_SUCCESS && light == 0;
}

void apply_title_bar(HWND window, bool dark) {
  const BOOL dark_mode = dark ? TRUE : FALSE;
  const TitleBarColours colours = title_bar_colours(dark);
  const COLORREF caption = RGB(colours.caption[0], colours.caption[1], colours.caption[2]);
  const COLORREF text = RGB(colours.text[0], colours.text[1], colours.text[2]);
  // 20 is the dark-mode switch, 19 the same switch on older Windows 10 builds; 35 and 36 are the
  // caption and text colours (Windows 11). Unknown attributes fail, which changes nothing.
  DwmSetWindowAttribute(window, 20, &dark_mode, sizeof(dark_mode));
  DwmSetWindowAttribute(window, 19, &dark_mode, sizeof(dark_mode));
  DwmSetWindowAttribute(window, 35, &caption, sizeof(caption));
  DwmSetWindowAttribute(window, 36, &text, sizeof(text));
}

}  // namespace pelsor
