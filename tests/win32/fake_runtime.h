// A WebView2 runtime installation as the loader looks for it (registry entries of EdgeUpdate and
// the runtime's version folder), written by a test and removed again. No runtime is behind it.
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

namespace pelsor::test {

// Where the runtime's installer registers it: for the whole machine (the 32-bit registry view,
// WOW6432Node on 64-bit Windows) or for this user.
enum class RuntimePlace { machine, user };

class FakeRuntimeRegistry {
 public:
  FakeRuntimeRegistry() { remove(); }
  ~FakeRuntimeRegistry() { remove(); }
  FakeRuntimeRegistry(const FakeRuntimeRegistry&) = delete;
  FakeRuntimeRegistry& operator=(const FakeRuntimeRegistry&) = delete;

  // The installed version ("pv", documented) and the version folder ("EBWebView", observed);
  // nothing leaves the value out.
  void set(RuntimePlace place, const std::optional<std::wstring>& pv, const std::optional<std::wstring>& folder) {
    if (pv) set_value(place, L"Clients", L"pv", *pv);
    if (folder) set_value(place, L"ClientState", L"EBWebView", *folder);
  }

 private:
  static constexpr const wchar_t* kClient = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

  static HKEY root(RuntimePlace place) {
    return place == RuntimePlace::machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  }
  static std::wstring key(RuntimePlace place, const wchar_t* kind) {
    const std::wstring base = place == RuntimePlace::machine ? L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\"
                                                             : L"Software\\Microsoft\\EdgeUpdate\\";
    return base + kind + L"\\" + kClient;
  }
  static void set_value(RuntimePlace place, const wchar_t* kind, const wchar_t* name, const std::wstring& value) {
    RegSetKeyValueW(root(place), key(place, kind).c_str(), name, REG_SZ, value.c_str(),
                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  static void remove() {
    for (auto place : {RuntimePlace::machine, RuntimePlace::user})
      for (const wchar_t* kind : {L"Clients", L"ClientState"}) RegDeleteTreeW(root(place), key(place, kind).c_str());
  }
};

// <parent>\<version>, holding EBWebView\x64\EmbeddedBrowserWebView.dll when `browser_dll` names a
// file to copy there.
inline std::filesystem::path make_runtime_folder(const std::filesystem::path& parent, const std::wstring& version,
                                                 const std::optional<std::filesystem::path>& browser_dll) {
  const std::filesystem::path folder = parent / version;
  std::filesystem::create_directories(folder / L"EBWebView" / L"x64");
  if (browser_dll)
    std::filesystem::copy_file(*browser_dll, folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll",
                               std::filesystem::copy_options::overwrite_existing);
  return folder;
}

}  // namespace pelsor::test
