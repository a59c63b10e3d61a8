// How the manager reaches the WebView2 runtime: the vendor's WebView2Loader.dll, carried inside
// the program, put into the local application folder at start-up (the loader step), asked for the
// installed runtime's version (the runtime check), and used by the web view host to create the
// browser environment.
#pragma once

#include <windows.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/win32/webview2/sdk.h"

namespace pelsor {

// The error box of the runtime check: no usable runtime on this machine.
inline constexpr std::string_view kMissingRuntimeText =
    "WebView2 런타임을 찾지 못했습니다.\n"
    "\n"
    "Microsoft Edge WebView2 Runtime 을 설치한 뒤 다시 실행해 주세요.\n"
    "https://developer.microsoft.com/microsoft-edge/webview2/";

// The loaded loader library; it stays loaded for the rest of the process, since the environment
// and everything made from it run code that it loaded.
class WebViewLoader {
 public:
  explicit WebViewLoader(HMODULE module) : module_(module) {}

  // The installed runtime's version, or nothing when the loader finds no usable runtime (or is no
  // usable library).
  std::optional<std::wstring> browser_version() const;

  // Starts creating the browser environment with its profile in user_data_folder; the result
  // arrives later through handler->Invoke on this thread, which must be a single-threaded
  // apartment running a message loop. A failure code means Invoke will not be called.
  HRESULT create_environment(const std::wstring& user_data_folder,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const;

 private:
  HMODULE module_;
};

// The loader step of start-up. On failure: the error box's text, and start-up ends.
std::expected<WebViewLoader, std::string> prepare_webview_loader();

}  // namespace pelsor
