// A WebView2 runtime installed where the vendor's WebView2Loader.dll looks for one, written by a
// test and removed again. Behind it stands the stand-in browser DLL (standins/embedded_browser.cpp).
//
// What the loader (Microsoft.Web.WebView2 1.0.4314.35) reads, seen under Wine with
// WINEDEBUG=+reg,+file while it answered GetAvailableCoreWebView2BrowserVersionString and
// CreateCoreWebView2EnvironmentWithOptions:
// - the policy keys Software\Policies\Microsoft\Edge\WebView2 (machine and user); a
//   BrowserExecutableFolder policy pointing elsewhere makes it report no runtime;
// - for the stable channel {F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}, and likewise for the preview
//   channels' ids, the value EBWebView (REG_SZ, the runtime's version folder) under
//   HKLM\SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\ClientState\{id}, then under
//   HKCU\Software\Microsoft\EdgeUpdate\ClientState\{id}; the Clients key and its "pv" are not read;
// - the file <version folder>\EBWebView\x64\EmbeddedBrowserWebView.dll, which must exist; the
//   version it reports is the version folder's name (a folder not named like a version counts as no
//   runtime). msedgewebview2.exe is not looked at for either call;
// - to create an environment it loads that DLL and calls its export
//   CreateWebViewEnvironmentWithOptionsInternal(TRUE, 0, user-data folder, options, handler); after
//   a failed completion it calls it once more before the application's handler gets the failure.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace pelsor::test {

class FakeRuntime {
 public:
  // Removes any earlier registration: the machine then has no runtime.
  FakeRuntime() { remove(); }
  ~FakeRuntime() { remove(); }
  FakeRuntime(const FakeRuntime&) = delete;
  FakeRuntime& operator=(const FakeRuntime&) = delete;

  // Installs `browser_dll` as the runtime <parent>\<version> for the whole machine; the folder.
  std::filesystem::path install(const std::filesystem::path& parent, const std::wstring& version,
                                const std::filesystem::path& browser_dll) {
    const std::filesystem::path folder = parent / version;
    const std::filesystem::path dll_folder = folder / L"EBWebView" / L"x64";
    std::filesystem::create_directories(dll_folder);
    std::filesystem::copy_file(browser_dll, dll_folder / L"EmbeddedBrowserWebView.dll",
                               std::filesystem::copy_options::overwrite_existing);
    const std::wstring value = folder.wstring();
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, kMachineKey, L"EBWebView", REG_SZ, value.c_str(),
                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    return folder;
  }

 private:
  static constexpr const wchar_t* kMachineKey =
      L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  static constexpr const wchar_t* kUserKey =
      L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

  static void remove() {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kMachineKey);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kMachineKey);
    RegDeleteTreeW(HKEY_CURRENT_USER, kUserKey);
    RegDeleteKeyW(HKEY_CURRENT_USER, kUserKey);
  }
};

}  // namespace pelsor::test
