#include "support/wine.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/win.h"
#include "util/path.h"
#endif

namespace pelsor::test {

#ifdef _WIN32

bool running_under_wine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

std::string set_wine_profile(const std::string& profile) { return set_wine_environment("USERPROFILE", profile); }

std::string set_wine_environment(const std::string& name, const std::string& value) {
  const wchar_t* key = L"Volatile Environment";
  const std::wstring wide_name = platform::to_wide(name);
  wchar_t old[1024] = {};
  DWORD size = sizeof old;
  ::RegGetValueW(HKEY_CURRENT_USER, key, wide_name.c_str(), RRF_RT_REG_SZ, nullptr, old, &size);
  const std::wstring wide_value = path_from_utf8(value).wstring();
  ::RegSetKeyValueW(HKEY_CURRENT_USER, key, wide_name.c_str(), REG_SZ, wide_value.c_str(),
                    static_cast<DWORD>((wide_value.size() + 1) * sizeof(wchar_t)));
  return path_to_utf8(std::filesystem::path(old));
}

#else

bool running_under_wine() { return false; }

std::string set_wine_profile(const std::string&) { return {}; }

std::string set_wine_environment(const std::string&, const std::string&) { return {}; }

#endif

}  // namespace pelsor::test
