#include "platform/error.h"

#include <cerrno>
#include <cstring>

#include "platform/win32/win.h"

namespace pelsor::platform {

OsError os_error(int code) {
  LocalMemory<wchar_t*> buffer;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  const DWORD length = ::FormatMessageW(flags, nullptr, static_cast<DWORD>(code), 0,
                                        reinterpret_cast<wchar_t*>(buffer.receive()), 0, nullptr);
  std::wstring message(buffer.valid() ? buffer.get() : L"", buffer.valid() ? length : 0);
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' '))
    message.pop_back();
  std::string text = message.empty() ? "error " + std::to_string(code) : from_wide(message);
  return {code, text + " (os error " + std::to_string(code) + ")"};
}

OsError last_os_error() { return os_error(static_cast<int>(::GetLastError())); }

OsError os_error(const std::error_code& error) {
  if (error.category() == std::system_category()) return os_error(error.value());
  // The C runtime's errno values have no system message of their own.
  if (error.category() == std::generic_category())
    return {error.value(),
            std::string(std::strerror(error.value())) + " (os error " + std::to_string(error.value()) + ")"};
  return {error.value(), error.message()};
}

}  // namespace pelsor::platform
