// Driving a started PelsorManager.exe from outside, through its windows and its exit code: what
// the manager's suites share.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/win32/event_loop.h"
#include "app/win32/window.h"
#include "platform/win32/win.h"
#include "support/build_paths.h"
#include "support/wait_until.h"

namespace pelsor::test {

inline const std::wstring kManagerTitle = L"Pelsor 설정";

inline std::filesystem::path manager_path() { return test::bin_dir() / "PelsorManager.exe"; }

// A started manager program; ended at the end of the test if it still runs.
class ManagerProcess {
 public:
  explicit ManagerProcess(const std::vector<std::string>& args) : ManagerProcess(manager_path(), args) {}
  ManagerProcess(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::wstring command = platform::command_line(argv);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
      const platform::Handle thread(info.hThread);
      process_.reset(info.hProcess);
    } else {
      start_error_ = GetLastError();
    }
  }
  ~ManagerProcess() { end_from_outside(); }

  // As Task Manager ends a process: at once, without its own clean-up.
  void end_from_outside() {
    if (process_.valid() && !ended()) {
      TerminateProcess(process_.get(), 1);
      WaitForSingleObject(process_.get(), 10000);
    }
  }
  ManagerProcess(const ManagerProcess&) = delete;
  ManagerProcess& operator=(const ManagerProcess&) = delete;

  bool started() const { return process_.valid(); }
  // Why the start failed (GetLastError of CreateProcessW), for the test's message.
  DWORD start_error() const { return start_error_; }
  DWORD pid() const { return GetProcessId(process_.get()); }
  bool ended() const { return WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0; }

  // The exit code once the process has ended by itself, or -1.
  int wait_for_exit() const {
    if (!wait_until([this] { return ended(); })) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return static_cast<int>(code);
  }

 private:
  platform::Handle process_;
  DWORD start_error_ = 0;
};

inline HWND settings_window() { return FindWindowW(kMainWindowClass, kManagerTitle.c_str()); }
inline HWND event_window() { return FindWindowW(kEventWindowClass, nullptr); }

// Waits until the manager's loop has run its first turn (tray, window) and handles messages: a
// sent message returns only once the loop has taken it.
inline bool loop_running() {
  if (!wait_until([] { return event_window() != nullptr && settings_window() != nullptr; })) return false;
  DWORD_PTR result = 0;
  return SendMessageTimeoutW(event_window(), WM_NULL, 0, 0, SMTO_BLOCK, 20000, &result) != 0;
}

inline std::wstring window_text(HWND window) {
  wchar_t text[1024] = {};
  GetWindowTextW(window, text, 1024);
  return text;
}

// The program's error box (a dialog titled like the window) once it shows, or nullptr.
inline HWND wait_for_error_box() {
  HWND box = nullptr;
  wait_until([&] { return (box = FindWindowW(L"#32770", kManagerTitle.c_str())) != nullptr; });
  return box;
}

// The text of the error box: its static control that is not the icon.
inline std::wstring error_box_text(HWND box) {
  std::wstring found;
  EnumChildWindows(
      box,
      [](HWND child, LPARAM out) -> BOOL {
        wchar_t name[32] = {};
        GetClassNameW(child, name, 32);
        std::wstring text = window_text(child);
        if (std::wstring_view(name) == L"Static" && !text.empty()) *reinterpret_cast<std::wstring*>(out) = text;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

inline void press_ok(HWND box) { PostMessageW(box, WM_COMMAND, IDOK, 0); }

}  // namespace pelsor::test
