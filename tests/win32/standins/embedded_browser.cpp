// Stand-in for the WebView2 runtime's browser DLL, EmbeddedBrowserWebView.dll, for the tests that
// start the manager with the vendor's loader. The tests install it where the loader looks for an
// installed runtime (win32/fake_runtime.h); the loader then calls the entry point below to create
// the environment, and the stand-in objects of win32/webview_standin.h answer the manager's host.
//
// Once the host navigates, the stand-in acts as the runtime and the page would: it raises the
// navigation, asks the scheme for the address navigated to, posts one command through the web
// message channel and waits for the reply script. Each step is written as one line to the file
// that PELSOR_TEST_RUNTIME_LOG names:
//   environment <user-data folder> <path of the loaded WebView2Loader.dll>
//   options <additional browser arguments>|<language>|<target version> (or "options (none)"),
//     then " variable " and WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS as this process sees it, or (unset)
//   navigated <address> allowed|cancelled
//   served <status> <body bytes> <headers, "|" for each line end>
//   background <A> <R> <G> <B>          (the controller's default background colour, if set)
//   script <the script the host ran>
// While the file that PELSOR_TEST_RUNTIME_REFUSE names exists, every environment fails to start
// (E_ACCESSDENIED through the completion, as a scan by security software makes it fail).
// PELSOR_TEST_RUNTIME_AFTER_REPLY names what the runtime does once the page has its reply:
// "renderer", "browser" or "unresponsive" (that process of every page fails), or "update" (once: a
// newer runtime is installed, and the browser process ends once the page is closed). Logged as
//   failed <kind> | new version | browser exited
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "win32/webview_standin.h"

namespace {

using pelsor::test::StandinRuntime;

// What the page posts: the command envelope of app.info, which every manager answers.
constexpr const wchar_t* kCommand = L"{\"id\":7,\"cmd\":\"app.info\",\"args\":null}";

std::wstring variable(const wchar_t* name) {
  wchar_t value[1024] = {};
  const DWORD length = GetEnvironmentVariableW(name, value, 1024);
  return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

void log_line(const std::wstring& line) {
  const std::wstring log = variable(L"PELSOR_TEST_RUNTIME_LOG");
  if (log.empty()) return;
  const std::wstring text = line + L"\n";
  std::string utf8(text.size() * 3, '\0');
  utf8.resize(WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(),
                                  static_cast<int>(utf8.size()), nullptr, nullptr));
  if (FILE* out = _wfopen(log.c_str(), L"ab")) {
    std::fwrite(utf8.data(), 1, utf8.size(), out);
    std::fclose(out);
  }
}

std::wstring module_path(const wchar_t* name) {
  wchar_t path[MAX_PATH] = {};
  if (HMODULE module = GetModuleHandleW(name)) GetModuleFileNameW(module, path, MAX_PATH);
  return path[0] ? path : L"(not loaded)";
}

// What the runtime would read from the options the loader passed on, each value as given.
std::wstring options_text(IUnknown* given) {
  ICoreWebView2EnvironmentOptions* options = nullptr;
  if (!given || FAILED(given->QueryInterface(IID_ICoreWebView2EnvironmentOptions, reinterpret_cast<void**>(&options))))
    return L"(none)";
  std::wstring text;
  const wchar_t* separator = L"";
  using Getter = HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*)(LPWSTR*);
  for (Getter get : {&ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments,
                     &ICoreWebView2EnvironmentOptions::get_Language,
                     &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion}) {
    LPWSTR value = nullptr;
    text += std::exchange(separator, L"|");
    text += SUCCEEDED((options->*get)(&value)) && value ? value : L"(failed)";
    CoTaskMemFree(value);
  }
  options->Release();
  return text;
}

std::wstring one_line(std::wstring text) {
  for (auto& c : text)
    if (c == L'\n') c = L'|';
  return text;
}

// What the runtime does after the page's reply, on a later turn.
void after_reply(StandinRuntime& runtime) {
  static bool updated = false;
  static bool exit_pending = false;
  const std::wstring what = variable(L"PELSOR_TEST_RUNTIME_AFTER_REPLY");
  if (what == L"update" && !updated) {
    updated = exit_pending = true;
    log_line(L"new version");
    runtime.controller.on_close = [&runtime] {
      if (!std::exchange(exit_pending, false)) return;
      runtime.later.post([&runtime] {
        log_line(L"browser exited");
        runtime.environment.fire_browser_exited();
      });
    };
    runtime.environment.fire_new_version();
    return;
  }
  const COREWEBVIEW2_PROCESS_FAILED_KIND kind =
      what == L"renderer"       ? COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED
      : what == L"browser"      ? COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED
      : what == L"unresponsive" ? COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE
                                : COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED;
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED) return;
  log_line(L"failed " + what);
  runtime.view.fire_process_failed(kind);
}

// The page's part, on the window thread after the host's Navigate.
void act_as_page(StandinRuntime& runtime, const std::wstring& uri) {
  const bool cancelled = runtime.view.fire_navigation(uri);
  log_line(L"navigated " + uri + (cancelled ? L" cancelled" : L" allowed"));
  if (cancelled) return;
  if (auto* response = runtime.view.fire_request(uri))
    log_line(L"served " + std::to_wstring(response->status) + L" " +
             std::to_wstring(response->body ? response->body->size() : 0) + L" " +
             one_line(response->headers.value_or(L"(none)")));
  if (auto colour = runtime.controller.background)
    log_line(L"background " + std::to_wstring(colour->A) + L" " + std::to_wstring(colour->R) + L" " +
             std::to_wstring(colour->G) + L" " + std::to_wstring(colour->B));
  runtime.view.fire_message(uri, kCommand);
}

}  // namespace

// The entry point as the vendor's loader calls it (seen in traces of the loader under Wine): a
// flag the loader passes as true, the kind of runtime (0 for an installed one), the user-data
// folder, the environment options (null when the application gives none) and the completion
// handler. The stand-in runtime lives until the process ends, as the real one does.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
CreateWebViewEnvironmentWithOptionsInternal(bool, std::uint32_t, PCWSTR user_data_folder, IUnknown* options,
                                            ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (!handler) return E_POINTER;
  static StandinRuntime* runtime = [] {
    auto* made = new StandinRuntime;
    made->view.on_navigated = [made](const std::wstring& uri) { act_as_page(*made, uri); };
    made->view.on_script = [made](const std::wstring& script) {
      log_line(L"script " + one_line(script));
      if (script.starts_with(L"window.__pelsor_reply(7,")) made->later.post([made] { after_reply(*made); });
    };
    return made;
  }();
  const std::wstring refuse = variable(L"PELSOR_TEST_RUNTIME_REFUSE");
  runtime->environment.outcome.environment =
      !refuse.empty() && GetFileAttributesW(refuse.c_str()) != INVALID_FILE_ATTRIBUTES ? E_ACCESSDENIED : S_OK;
  const std::wstring folder = user_data_folder ? user_data_folder : L"(null)";
  log_line(L"environment " + folder + L" " + module_path(L"WebView2Loader.dll"));
  const bool has_arguments = GetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", nullptr, 0) > 0;
  log_line(L"options " + options_text(options) + L" variable " +
           (has_arguments ? variable(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS") : L"(unset)"));
  return runtime->create_environment(folder, handler);
}
