// What the Win32 platform files share: text as the Windows API wants it (UTF-16 in, UTF-8 out),
// command lines built from separate arguments, file times, and the one owner of Win32 resources.
#pragma once

#include <windows.h>
#include <objbase.h>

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

namespace win32 {

// Owns one Win32 resource and gives it back to the system on every path out of a function.
// Closer says which values hold a resource (`valid`) and how one is given back (`close`).
template <typename T, typename Closer>
class Owned {
 public:
  Owned() = default;
  explicit Owned(T value) : value_(value) {}
  ~Owned() { reset(); }
  Owned(Owned&& other) noexcept : value_(other.release()) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;

  T get() const { return value_; }
  bool valid() const { return Closer::valid(value_); }
  T release() {
    T out = value_;
    value_ = T{};
    return out;
  }
  void reset(T value = T{}) {
    if (valid()) Closer::close(value_);
    value_ = value;
  }
  // For a call that hands its new resource back through a pointer: what was held is given back
  // first.
  T* receive() {
    reset();
    return &value_;
  }

 private:
  T value_{};
};

// Kernel objects; CreateFileW and the Toolhelp snapshot fail with INVALID_HANDLE_VALUE.
struct CloseHandleCloser {
  static bool valid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
  static void close(HANDLE handle) { ::CloseHandle(handle); }
};

struct RegCloseKeyCloser {
  static bool valid(HKEY key) { return key != nullptr; }
  static void close(HKEY key) { ::RegCloseKey(key); }
};

// Memory the system allocated with LocalAlloc for us (FormatMessageW, CommandLineToArgvW, the
// SID and security descriptor conversions).
struct LocalFreeCloser {
  static bool valid(const void* memory) { return memory != nullptr; }
  static void close(void* memory) { ::LocalFree(memory); }
};

// Memory the system allocated with CoTaskMemAlloc for us (shell and COM results).
struct CoTaskMemFreeCloser {
  static bool valid(const void* memory) { return memory != nullptr; }
  static void close(void* memory) { ::CoTaskMemFree(memory); }
};

// A FindFirstFileW search, which fails with INVALID_HANDLE_VALUE.
struct FindCloseCloser {
  static bool valid(HANDLE search) { return search != nullptr && search != INVALID_HANDLE_VALUE; }
  static void close(HANDLE search) { ::FindClose(search); }
};

}  // namespace win32

using Handle = win32::Owned<HANDLE, win32::CloseHandleCloser>;
using RegistryKey = win32::Owned<HKEY, win32::RegCloseKeyCloser>;
template <typename Pointer>
using LocalMemory = win32::Owned<Pointer, win32::LocalFreeCloser>;
template <typename Pointer>
using TaskMemory = win32::Owned<Pointer, win32::CoTaskMemFreeCloser>;
using FindHandle = win32::Owned<HANDLE, win32::FindCloseCloser>;

}  // namespace pelsor::platform
