// Finding the installed (Evergreen) WebView2 runtime without the vendor's loader: the registry
// entries its installer writes and the layout of its folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace pelsor {

struct InstalledRuntime {
  std::wstring version;               // e.g. "120.0.2210.91"
  std::filesystem::path browser_dll;  // <version folder>\EBWebView\<arch>\EmbeddedBrowserWebView.dll
};

// The runtime of the stable channel, looked for machine-wide first, then for this user; nothing
// when neither place holds a usable one. Preview channels (Beta, Dev, Canary), fixed-version
// folders and the vendor loader's overrides (WEBVIEW2_* variables, Edge policies) are not looked at.
std::optional<InstalledRuntime> find_installed_runtime();

}  // namespace pelsor
