// The web view that fills the settings window, on WebView2: its own profile folder, the page
// served from memory under https://pelsor.localhost/, the navigation rule, no new windows, the
// frozen window.ipc channel into the bridge, replies run as page scripts, and the background
// colour of the theme. Everything runs on the window thread, a COM single-threaded apartment with
// a message loop; every callback of the runtime arrives there.
// Needs: ole32, shlwapi, uuid.
#pragma once

#include <windows.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/win32/webview2/sdk.h"

namespace pelsor::wv2 {

// The start of the error box's text when the web view cannot be made.
inline constexpr std::string_view kStartFailedText = "WebView2 를 시작하지 못했습니다.\n";

// Starts creating the runtime's environment with the given profile folder and returns the result of
// that first step; the environment arrives later through handler->Invoke on this thread.
using EnvironmentFactory = std::function<HRESULT(const std::wstring& user_data_folder,
                                                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)>;

struct HostOptions {
  HWND window = nullptr;              // the parent; the web view fills its client area
  std::filesystem::path profile_dir;  // created (with its parents) if missing
  bool dark = false;                  // the background colour's theme
  // Every string the page posts through window.ipc.postMessage; other values never arrive.
  std::function<void(const std::string& text)> on_message;
  // The runtime's browser process ended and a new web view could not be made: the error box's text.
  std::function<void(const std::string& text)> on_failure;
};

class Core;

class WebViewHost {
 public:
  // Creates the web view in the window and starts loading the page. Handles this thread's messages
  // until the runtime has answered every step. On failure: the whole text for the error box.
  static std::expected<std::unique_ptr<WebViewHost>, std::string> create(const EnvironmentFactory& factory,
                                                                         HostOptions options);
  // Removes every event handler and closes the web view; later callbacks find nothing to touch.
  ~WebViewHost();
  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;

  // Runs the script in the page; its result and any script error are ignored.
  void run_script(const std::string& script);
  void set_background(bool dark);
  // The window's client area changed size, or the window was minimised (hidden) or restored.
  void fit_to_window(bool minimised);
  // The window moved: the web view's own popups and accessibility follow.
  void window_moved();
  // The window got the keyboard focus: the page takes it.
  void take_focus();

 private:
  explicit WebViewHost(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  std::shared_ptr<Core> core_;
};

}  // namespace pelsor::wv2
