// What the Win32 platform files share: text as the Windows API wants it (UTF-16 in, UTF-8 out),
// command lines built from separate arguments, file times, and a handle owner.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"

namespace pelsor::platform {

std::wstring to_wide(std::string_view utf8);

// Unpaired surrogates become U+FFFD.
std::string from_wide(std::wstring_view utf16);

// One argument quoted so that CommandLineToArgvW and the C runtime read it back unchanged.
std::wstring quote_argument(std::wstring_view argument);

// The command line for CreateProcessW: every argument quoted where needed, joined by spaces.
std::wstring command_line(const std::vector<std::string>& arguments);

// A FILETIME (100 ns steps since 1601) on the clock of file_mtime.
FileTime file_time_of(const FILETIME& time);

// True when the security identifier is the user this process runs as.
bool is_own_sid(PSID sid);

// Closes a handle on every path out of a function.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.release();
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE out = handle_;
    handle_ = nullptr;
    return out;
  }
  void reset(HANDLE handle = nullptr) {
    if (valid()) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace pelsor::platform
