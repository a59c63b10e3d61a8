#include "support/wine.h"

#ifdef _WIN32
#include <windows.h>

#include "util/path.h"
#endif

namespace pelsor::test {

#ifdef _WIN32

bool running_under_wine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

std::string set_wine_profile(const std::string& profile) {
  const wchar_t* key = L"Volatile Environment";
  wchar_t old[1024] = {};
  DWORD size = sizeof old;
  ::RegGetValueW(HKEY_CURRENT_USER, key, L"USERPROFILE", RRF_RT_REG_SZ, nullptr, old, &size);
  const std::wstring value = path_from_utf8(profile).wstring();
  ::RegSetKeyValueW(HKEY_CURRENT_USER, key, L"USERPROFILE", REG_SZ, value.c_str(),
                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  return path_to_utf8(std::filesystem::path(old));
}

#else

bool running_under_wine() { return false; }

std::string set_wine_profile(const std::string&) { return {}; }

#endif

}  // namespace pelsor::test
