// How the manager reaches the WebView2 runtime: made at start-up (the loader step), asked for the
// installed runtime's version (the runtime check), and used by the web view host to create the
// browser environment.
//
// Two builds, one interface: by default the program finds the installed runtime itself
// (runtime_search.h) and calls the runtime's own entry point; built with PELSOR_WEBVIEW2_LOADER,
// it carries the vendor's WebView2Loader.dll, puts it into the local application folder and calls
// that. CMake links exactly one of runtime_loader.cpp and embedded_loader.cpp.
#pragma once

#include <windows.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/win32/webview2/abi.h"

namespace pelsor {

// The error box of the runtime check: no usable runtime on this machine.
inline constexpr std::string_view kMissingRuntimeText =
    "WebView2 런타임을 찾지 못했습니다.\n"
    "\n"
    "Microsoft Edge WebView2 Runtime 을 설치한 뒤 다시 실행해 주세요.\n"
    "https://developer.microsoft.com/microsoft-edge/webview2/";

class WebViewLoader {
 public:
  using EnvironmentHandler = wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
  using VersionQuery = std::function<std::optional<std::wstring>()>;
  using EnvironmentStart = std::function<HRESULT(const std::wstring& user_data_folder, EnvironmentHandler* handler)>;

  WebViewLoader(VersionQuery version, EnvironmentStart start)
      : version_(std::move(version)), start_(std::move(start)) {}

  // The installed runtime's version, or nothing when no runtime is usable.
  std::optional<std::wstring> browser_version() const { return version_(); }

  // Starts creating the browser environment with its profile in user_data_folder; the result
  // arrives later through handler->Invoke on this thread, which must be a single-threaded
  // apartment running a message loop. A failure code means Invoke will not be called.
  HRESULT create_environment(const std::wstring& user_data_folder, EnvironmentHandler* handler) const {
    return start_(user_data_folder, handler);
  }

 private:
  VersionQuery version_;
  EnvironmentStart start_;
};

// The loader step of start-up. On failure: the error box's text, and start-up ends.
std::expected<WebViewLoader, std::string> prepare_webview_loader();

}  // namespace pelsor
