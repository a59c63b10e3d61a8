#include "app/win32/webview2/runtime_search.h"

#include <windows.h>

#include <array>

namespace pelsor {

namespace {

namespace fs = std::filesystem;

// The runtime's client id in EdgeUpdate's keys (the stable channel).
constexpr std::wstring_view kRuntimeClient = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

#if defined(__x86_64__) || defined(_M_X64)
constexpr std::wstring_view kArchFolder = L"x64";
#elif defined(__i386__) || defined(_M_IX86)
constexpr std::wstring_view kArchFolder = L"x86";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr std::wstring_view kArchFolder = L"arm64";
#else
#error "no WebView2 runtime folder for this architecture"
#endif

// A REG_SZ value; the keys are read in the registry's 32-bit view, where EdgeUpdate writes them
// (WOW6432Node under HKLM on 64-bit Windows; HKCU\Software is the same in both views).
std::optional<std::wstring> read_string(HKEY root, const std::wstring& key, const wchar_t* name) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &opened) != ERROR_SUCCESS)
    return std::nullopt;
  std::optional<std::wstring> value;
  DWORD size = 0;
  if (RegGetValueW(opened, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) == ERROR_SUCCESS && size > 0) {
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(opened, nullptr, name, RRF_RT_REG_SZ, nullptr, text.data(), &size) == ERROR_SUCCESS) {
      text.resize(wcsnlen(text.c_str(), text.size()));
      value = std::move(text);
    }
  }
  RegCloseKey(opened);
  return value;
}

// Documented: a runtime is installed in this place when its Clients key holds a "pv" (product
// version) other than empty or 0.0.0.0.
bool installed_in(HKEY root) {
  auto pv = read_string(root, L"Software\\Microsoft\\EdgeUpdate\\Clients\\" + std::wstring(kRuntimeClient), L"pv");
  return pv && !pv->empty() && *pv != L"0.0.0.0";
}

// Not documented, observed: the runtime's installer also writes the full path of its version
// folder (…\EdgeWebView\Application\<version>) as the value "EBWebView" of the ClientState key of
// the same client id, and the folder holds the browser DLL for each architecture under
// EBWebView\<arch>. Both re-implementations of the vendor's loader and the strings inside the
// vendor's loader agree on this; nothing else here relies on it.
std::optional<InstalledRuntime> runtime_folder_in(HKEY root) {
  auto folder =
      read_string(root, L"Software\\Microsoft\\EdgeUpdate\\ClientState\\" + std::wstring(kRuntimeClient), L"EBWebView");
  if (!folder) return std::nullopt;
  while (!folder->empty() && (folder->back() == L'\\' || folder->back() == L'/')) folder->pop_back();
  const fs::path version_folder(*folder);
  InstalledRuntime runtime{version_folder.filename().wstring(),
                           version_folder / L"EBWebView" / kArchFolder / L"EmbeddedBrowserWebView.dll"};
  const DWORD attributes = GetFileAttributesW(runtime.browser_dll.c_str());
  if (runtime.version.empty() || attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return std::nullopt;
  return runtime;
}

}  // namespace

std::optional<InstalledRuntime> find_installed_runtime() {
  for (HKEY root : std::array{HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
    if (installed_in(root))
      if (auto runtime = runtime_folder_in(root)) return runtime;
  return std::nullopt;
}

}  // namespace pelsor
