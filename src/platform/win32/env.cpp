#include "platform/env.h"

#include "platform/win32/win.h"

// After windows.h, which it builds on.
#include <shellapi.h>

namespace pelsor::platform {

// Read in UTF-16 from the process environment: the C runtime's narrow copy is in the ANSI code
// page and loses every character outside it (a Korean user name, for one).
std::optional<std::string> env_var(const std::string& name) {
  const std::wstring wide_name = to_wide(name);
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return from_wide(value);
    }
    value.resize(length);
  }
}

// The C runtime keeps a copy of the environment (its time zone functions read TZ there), so
// both are set.
void set_env_var(const std::string& name, const std::optional<std::string>& value) {
  const std::wstring wide_name = to_wide(name);
  const std::wstring wide_value = value ? to_wide(*value) : std::wstring();
  ::_wputenv_s(wide_name.c_str(), wide_value.c_str());
  ::SetEnvironmentVariableW(wide_name.c_str(), value ? wide_value.c_str() : nullptr);
}

std::vector<std::string> program_arguments(int /*argc*/, char** /*argv*/) {
  int count = 0;
  const LocalMemory<wchar_t**> wide(::CommandLineToArgvW(::GetCommandLineW(), &count));
  std::vector<std::string> out;
  if (!wide.valid()) return out;
  for (int i = 1; i < count; ++i) out.push_back(from_wide(wide.get()[i]));
  return out;
}

}  // namespace pelsor::platform
