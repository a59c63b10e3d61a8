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
  // The rest are called inside the runtime's own handlers, where the web view must be left as it
  // is: the caller acts on them on a later turn of its loop.
  // A process of the page ended or stopped answering (why), once per page: restart() makes a new one.
  std::function<void(const std::string& reason)> on_process_failed;
  // A page that restart() began could not be made: the text in place of the page.
  std::function<void(const std::string& text)> on_failure;
  // A newer runtime is installed; a page made after the old browser process has ended uses it.
  std::function<void()> on_new_version;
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

  // Closes the page and makes a new one in the same window; a failure arrives in on_failure.
  // after_browser_exit: the environment too, once its browser process has ended (a runtime update
  // is only taken by a browser process started after it), or at once when the window shows first.
  void restart(bool after_browser_exit);

  // Runs the script in the page; its result and any script error are ignored.
  void run_script(const std::string& script);
  void set_background(bool dark);
  // The window's client area changed size, or the window was shown, minimised or restored: the page
  // is visible while the window is shown and not minimised.
  void fit_to_window(bool minimised);
  // The window was hidden: the page stops drawing and, where the runtime can, is suspended (its
  // timers and scripts pause until it is visible again).
  void rest();
  // The window moved: the web view's own popups and accessibility follow.
  void window_moved();
  // The window got the keyboard focus: the page takes it.
  void take_focus();

 private:
  explicit WebViewHost(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  std::shared_ptr<Core> core_;
};

}  // namespace pelsor::wv2
