#include "app/win32/event_loop.h"

#include <memory>

#include "platform/error.h"

namespace pelsor {

namespace {

EventWindowHandlers* handlers_of(HWND window) {
  return reinterpret_cast<EventWindowHandlers*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

LRESULT CALLBACK event_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  EventWindowHandlers* handlers = handlers_of(window);
  if (message == kUserEventMessage) {
    std::unique_ptr<UserEvent> event(reinterpret_cast<UserEvent*>(lparam));
    if (handlers && event) handlers->on_event(*event);
    return 0;
  }
  if (handlers && handlers->on_message && handlers->on_message(message, wparam, lparam)) return 0;
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

void EventPoster::post(UserEvent&& event) const {
  auto posted = std::make_unique<UserEvent>(std::move(event));
  if (PostMessageW(target_, kUserEventMessage, 0, reinterpret_cast<LPARAM>(posted.get()))) posted.release();
}

std::expected<HWND, std::string> create_event_window(EventWindowHandlers* handlers) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = event_window_proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kEventWindowClass;
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return std::unexpected(platform::last_os_error().text);
  // A plain hidden top-level window rather than a message-only one: the tray menu needs an owner
  // that can become the foreground window, or the menu would not close when clicked elsewhere.
  HWND window = CreateWindowExW(0, kEventWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                GetModuleHandleW(nullptr), handlers);
  if (!window) return std::unexpected(platform::last_os_error().text);
  return window;
}

void run_event_loop(const std::function<void()>& first_turn) {
  first_turn();
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void end_event_loop() { PostQuitMessage(0); }

}  // namespace pelsor
