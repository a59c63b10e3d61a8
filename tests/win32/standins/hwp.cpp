// Stand-in for the Hangul word processor's permission dialog, for the dialog guard's tests: a
// window of the class Hangul's dialogs have, owned by a program named hwp.exe (or, built as
// xhwp.exe, by another program). "hwp <report file> <inner class> <text>" shows a window titled
// <text> with one child window of class <inner class>, and appends to the report file "open" once
// it shows, "모두 허용 <down> <up>" with the two lParam values (hex) when Alt+N is pressed and
// released in it, which presses 「모두 허용」 and closes it, or "closed" when it is closed otherwise.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

const wchar_t* const kDialogClass = L"HwndWrapper[hwp.exe;;5c1e2f0a-7d3b-4e61-9a20-standin]";

std::wstring g_report;
LPARAM g_alt_n_down = 0;
bool g_down_seen = false;

void report(const std::string& line) {
  if (FILE* out = _wfopen(g_report.c_str(), L"ab")) {
    std::fputs((line + "\n").c_str(), out);
    std::fclose(out);
  }
}

std::string hex(LPARAM value) {
  char text[32];
  std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(value & 0xFFFFFFFF));
  return text;
}

LRESULT CALLBACK dialog_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SYSKEYDOWN:
      if (wparam == 'N') {
        g_alt_n_down = lparam;
        g_down_seen = true;
      }
      return 0;
    case WM_SYSKEYUP:
      if (wparam == 'N' && g_down_seen) {
        report("모두 허용 " + hex(g_alt_n_down) + " " + hex(lparam));
        ::DestroyWindow(window);
      }
      return 0;
    case WM_CLOSE:
      report("closed");
      ::DestroyWindow(window);
      return 0;
    case WM_DESTROY: ::PostQuitMessage(0); return 0;
    default: return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!args || count != 4) return 2;
  g_report = args[1];
  HINSTANCE instance = ::GetModuleHandleW(nullptr);

  WNDCLASSW dialog{};
  dialog.lpfnWndProc = dialog_procedure;
  dialog.hInstance = instance;
  dialog.lpszClassName = kDialogClass;
  WNDCLASSW inner{};
  inner.lpfnWndProc = ::DefWindowProcW;
  inner.hInstance = instance;
  inner.lpszClassName = args[2];
  if (!::RegisterClassW(&dialog) || !::RegisterClassW(&inner)) return 3;

  HWND window = ::CreateWindowExW(0, kDialogClass, args[3], WS_OVERLAPPEDWINDOW, 10, 10, 420, 200, nullptr, nullptr,
                                  instance, nullptr);
  if (!window ||
      !::CreateWindowExW(0, args[2], L"", WS_CHILD | WS_VISIBLE, 0, 0, 400, 150, window, nullptr, instance, nullptr))
    return 4;
  ::ShowWindow(window, SW_SHOWNOACTIVATE);
  report("open");

  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
  return 0;
}
