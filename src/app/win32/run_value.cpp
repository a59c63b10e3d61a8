#include "app/win32/run_value.h"

#include <windows.h>

#include "platform/process.h"
#include "platform/win32/win.h"

namespace pelsor {

namespace {

LSTATUS write_value(HKEY key, const std::wstring& data) {
  // The byte count covers the terminating NUL.
  const auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
  return RegSetValueExW(key, std::wstring(kRunValueName).c_str(), 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(data.c_str()), bytes);
}

}  // namespace

std::wstring run_value_data(std::wstring_view program) { return L"\"" + std::wstring(program) + L"\" --background"; }

std::expected<void, std::string> set_autostart(bool on) {
  platform::RegistryKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, std::wstring(kRunKey).c_str(), 0, KEY_SET_VALUE, key.receive()) != ERROR_SUCCESS)
    return std::unexpected(std::string("시작 프로그램 레지스트리 키를 열지 못했다"));
  LSTATUS status = ERROR_SUCCESS;
  if (on) {
    auto program = platform::current_exe_path();
    if (!program) return std::unexpected(program.error().text);
    status = write_value(key.get(), run_value_data(program->wstring()));
  } else {
    status = RegDeleteValueW(key.get(), std::wstring(kRunValueName).c_str());
    if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
  }
  if (status != ERROR_SUCCESS) return std::unexpected("시작 프로그램 등록 실패(코드 " + std::to_string(status) + ")");
  return {};
}

}  // namespace pelsor
