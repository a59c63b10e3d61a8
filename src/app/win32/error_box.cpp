#include "app/win32/error_box.h"

#include <windows.h>

#include "app/window_layout.h"
#include "platform/win32/win.h"

namespace pelsor {

void show_error_box(std::string_view text) {
  const std::wstring message = platform::to_wide(text);
  const std::wstring title = platform::to_wide(kWindowTitle);
  MessageBoxW(nullptr, message.c_str(), title.c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace pelsor
