#include "app/win32/webview2/host.h"

#include <shlwapi.h>

#include <cstdio>
#include <vector>

#include "app/page_server.h"
#include "app/win32/webview2/com_ptr.h"
#include "app/window_layout.h"
#include "platform/error.h"
#include "platform/win32/win.h"

namespace pelsor::wv2 {

namespace {

using EnvironmentCompleted =
    Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;
using ControllerCompleted =
    Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;
using NavigationStarting =
    Handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
using WebMessageReceived =
    Handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;
using NewWindowRequested =
    Handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;
using WebResourceRequested =
    Handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>;
using ProcessFailed =
    Handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;
using NewBrowserVersion =
    Handler<ICoreWebView2NewBrowserVersionAvailableEventHandler, ICoreWebView2Environment*, IUnknown*>;
using BrowserExited = Handler<ICoreWebView2BrowserProcessExitedEventHandler, ICoreWebView2Environment*,
                              ICoreWebView2BrowserProcessExitedEventArgs*>;
using ScriptDone = Handler<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>;
using SuspendDone = Handler<ICoreWebView2TrySuspendCompletedHandler, HRESULT, BOOL>;
using ScriptAdded = Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;

// One switch of one settings interface.
template <typename Settings>
struct Setting {
  HRESULT (STDMETHODCALLTYPE Settings::*put)(BOOL);
  BOOL value;
};

// What the page needs switched on, and everything that makes it a browser switched off: the page is
// the settings window, and a reload key (F5, Ctrl+R) would throw away a half-filled form. No status
// bubble over links, no developer tools, no context menu, no objects of ours in the page, no zoom
// by Ctrl and the wheel or by a pinch, none of the browser's own keys (reload, print, find, zoom),
// and no autofill: host and user names typed earlier would otherwise be kept in the profile and
// offered again.
constexpr Setting<ICoreWebView2Settings> kSettings[] = {
    {&ICoreWebView2Settings::put_IsScriptEnabled, TRUE},
    {&ICoreWebView2Settings::put_IsWebMessageEnabled, TRUE},
    {&ICoreWebView2Settings::put_IsStatusBarEnabled, FALSE},
    {&ICoreWebView2Settings::put_AreDevToolsEnabled, FALSE},
    {&ICoreWebView2Settings::put_IsZoomControlEnabled, FALSE},
    {&ICoreWebView2Settings::put_AreDefaultContextMenusEnabled, FALSE},
    {&ICoreWebView2Settings::put_AreHostObjectsAllowed, FALSE},
};
constexpr Setting<ICoreWebView2Settings3> kSettings3[] = {
    {&ICoreWebView2Settings3::put_AreBrowserAcceleratorKeysEnabled, FALSE},
};
constexpr Setting<ICoreWebView2Settings4> kSettings4[] = {
    {&ICoreWebView2Settings4::put_IsPasswordAutosaveEnabled, FALSE},
    {&ICoreWebView2Settings4::put_IsGeneralAutofillEnabled, FALSE},
};
constexpr Setting<ICoreWebView2Settings5> kSettings5[] = {
    {&ICoreWebView2Settings5::put_IsPinchZoomEnabled, FALSE},
};

// Puts a table of one settings interface. A runtime too old for the interface has none of its
// behaviour to switch off either, so its absence is no failure.
template <typename Settings, std::size_t Count>
HRESULT put_settings(const ComPtr<ICoreWebView2Settings>& base, const Setting<Settings> (&table)[Count]) {
  ComPtr<Settings> settings = base.template query<Settings>();
  if (!settings) return S_OK;
  HRESULT result = S_OK;
  for (const Setting<Settings>& setting : table)
    if (SUCCEEDED(result)) result = (settings.get()->*setting.put)(setting.value);
  return result;
}

// Why the page is gone, for the kinds after which the page must be made again; the runtime starts
// a new GPU or utility process by itself, and the page has no frames of its own.
const char* failure_reason(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED: return "WebView2 의 브라우저 프로세스가 끝났습니다.";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED: return "설정 화면을 그리는 프로세스가 끝났습니다.";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE: return "설정 화면이 응답하지 않습니다.";
    default: return nullptr;
  }
}

// A string the runtime handed over (allocated with CoTaskMemAlloc), as UTF-8; freed here.
std::string take_string(LPWSTR text) {
  const platform::TaskMemory<LPWSTR> owned(text);
  return owned.valid() ? platform::from_wide(owned.get()) : std::string();
}

std::string describe(std::string_view what, HRESULT result) {
  if (HRESULT_FACILITY(result) == FACILITY_WIN32)
    return std::string(what) + ": " + platform::os_error(HRESULT_CODE(result)).text;
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return std::string(what) + ": " + platform::os_error(static_cast<int>(result)).text + " [" + code + "]";
}

COREWEBVIEW2_COLOR background_of(bool dark) {
  auto [red, green, blue] = page_background(dark);
  return {255, static_cast<BYTE>(red), static_cast<BYTE>(green), static_cast<BYTE>(blue)};
}

// Handles this thread's messages, the runtime's answers among them, until `done` holds. False
// when the loop was told to end first (the request is passed on) or the queue failed.
bool handle_messages_until(const std::function<bool()>& done) {
  MSG message;
  while (!done()) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      PostQuitMessage(static_cast<int>(message.wParam));
      return false;
    }
    if (got == -1) return false;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return true;
}

}  // namespace

// The host's state, shared with its callbacks through weak references: once the host is gone,
// a late callback finds nothing and does nothing.
class Core : public std::enable_shared_from_this<Core> {
 public:
  enum class Phase { starting, ready, failed };

  Core(EnvironmentFactory factory, HostOptions options) : factory_(std::move(factory)), options_(std::move(options)) {}

  Phase phase() const { return phase_; }
  const std::string& error() const { return error_; }

  void start();
  void restart(bool after_browser_exit);
  void close();

  void run_script(const std::string& script);
  void set_background(bool dark);
  void fit_to_window(bool minimised);
  void rest();
  void window_moved();
  void take_focus();

 private:
  // A callback that reaches this core only while it lives and only for the current attempt.
  template <typename HandlerType, typename Member>
  auto callback(Member member) {
    return HandlerType::make([weak = weak_from_this(), attempt = attempt_, member](auto... args) -> HRESULT {
      auto core = weak.lock();
      if (!core || core->attempt_ != attempt) return S_OK;
      return ((*core).*member)(args...);
    });
  }

  HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment);
  HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller);
  HRESULT on_script_added(HRESULT result, LPCWSTR id);
  HRESULT on_navigation(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT on_new_window(ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args);
  HRESULT on_resource(ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_message(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT on_process_failed(ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args);
  HRESULT on_new_version(ICoreWebView2Environment* sender, IUnknown* args);
  HRESULT on_browser_exited(ICoreWebView2Environment* sender, ICoreWebView2BrowserProcessExitedEventArgs* args);

  HRESULT configure();
  HRESULT apply_settings();
  template <typename Source, typename Add, typename Remove, typename Interface>
  HRESULT subscribe(const ComPtr<Source>& source, Add add, Remove remove, const ComPtr<Interface>& handler);
  void stop_waiting_for_exit();
  ComPtr<ICoreWebView2WebResourceResponse> response_for(const PageResponse& page);
  void fail(std::string description);
  void release();

  EnvironmentFactory factory_;
  HostOptions options_;
  Phase phase_ = Phase::starting;
  std::string error_;
  bool started_once_ = false;
  bool failure_reported_ = false;  // on_process_failed has been told about this page
  int attempt_ = 0;

  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> script_done_;
  ComPtr<ICoreWebView2TrySuspendCompletedHandler> suspend_done_;
  std::vector<std::function<void()>> unsubscribe_;  // one per handler registered on the page or environment
  // While restart waits for the old browser process to end: its environment and the handler's token.
  ComPtr<ICoreWebView2Environment5> exiting_;
  EventRegistrationToken exit_token_{};
};

void Core::start() {
  ++attempt_;
  phase_ = Phase::starting;
  failure_reported_ = false;
  // A folder that cannot be made shows up as the runtime's own error, if it matters at all.
  std::error_code ignored;
  std::filesystem::create_directories(options_.profile_dir, ignored);
  auto completed = callback<EnvironmentCompleted>(&Core::on_environment);
  const HRESULT result = factory_(options_.profile_dir.wstring(), completed.get());
  if (FAILED(result)) fail(describe("런타임을 시작하지 못했습니다", result));
}

HRESULT Core::on_environment(HRESULT result, ICoreWebView2Environment* environment) {
  if (SUCCEEDED(result) && !environment) result = E_POINTER;
  if (FAILED(result)) {
    fail(describe("런타임을 시작하지 못했습니다", result));
    return S_OK;
  }
  environment_ = ComPtr<ICoreWebView2Environment>::share(environment);
  result = subscribe(environment_, &ICoreWebView2Environment::add_NewBrowserVersionAvailable,
                     &ICoreWebView2Environment::remove_NewBrowserVersionAvailable,
                     callback<NewBrowserVersion>(&Core::on_new_version));
  if (FAILED(result)) {
    fail(describe("런타임을 시작하지 못했습니다", result));
    return S_OK;
  }
  auto completed = callback<ControllerCompleted>(&Core::on_controller);
  result = environment_->CreateCoreWebView2Controller(options_.window, completed.get());
  if (FAILED(result)) fail(describe("웹 뷰를 만들지 못했습니다", result));
  return S_OK;
}

HRESULT Core::on_controller(HRESULT result, ICoreWebView2Controller* controller) {
  if (SUCCEEDED(result) && !controller) result = E_POINTER;
  if (FAILED(result)) {
    fail(describe("웹 뷰를 만들지 못했습니다", result));
    return S_OK;
  }
  controller_ = ComPtr<ICoreWebView2Controller>::share(controller);
  result = configure();
  if (FAILED(result)) {
    fail(describe("웹 뷰를 설정하지 못했습니다", result));
    return S_OK;
  }
  // The page may only load once the script that gives it window.ipc is in effect.
  const std::wstring script = platform::to_wide(ipc_script(kWebView2Page));
  auto added = callback<ScriptAdded>(&Core::on_script_added);
  result = view_->AddScriptToExecuteOnDocumentCreated(script.c_str(), added.get());
  if (FAILED(result)) fail(describe("페이지 스크립트를 넣지 못했습니다", result));
  return S_OK;
}

HRESULT Core::configure() {
  HRESULT result = controller_->get_CoreWebView2(view_.put());
  if (SUCCEEDED(result) && !view_) result = E_POINTER;
  if (SUCCEEDED(result)) result = apply_settings();
  if (SUCCEEDED(result))
    result = subscribe(view_, &ICoreWebView2::add_NavigationStarting, &ICoreWebView2::remove_NavigationStarting,
                       callback<NavigationStarting>(&Core::on_navigation));
  if (SUCCEEDED(result))
    result = subscribe(view_, &ICoreWebView2::add_NewWindowRequested, &ICoreWebView2::remove_NewWindowRequested,
                       callback<NewWindowRequested>(&Core::on_new_window));
  if (SUCCEEDED(result))
    result = subscribe(view_, &ICoreWebView2::add_WebResourceRequested, &ICoreWebView2::remove_WebResourceRequested,
                       callback<WebResourceRequested>(&Core::on_resource));
  if (SUCCEEDED(result))
    result = subscribe(view_, &ICoreWebView2::add_WebMessageReceived, &ICoreWebView2::remove_WebMessageReceived,
                       callback<WebMessageReceived>(&Core::on_message));
  if (SUCCEEDED(result))
    result = subscribe(view_, &ICoreWebView2::add_ProcessFailed, &ICoreWebView2::remove_ProcessFailed,
                       callback<ProcessFailed>(&Core::on_process_failed));
  if (SUCCEEDED(result)) {
    const std::wstring filter = platform::to_wide(std::string(kWebView2Page.root) + "/*");
    result = view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  }
  if (FAILED(result)) return result;
  script_done_ = ScriptDone::make([](HRESULT, LPCWSTR) { return S_OK; });
  suspend_done_ = SuspendDone::make([](HRESULT, BOOL) { return S_OK; });
  set_background(options_.dark);
  fit_to_window(IsIconic(options_.window) != FALSE);
  return S_OK;
}

HRESULT Core::apply_settings() {
  ComPtr<ICoreWebView2Settings> settings;
  HRESULT result = view_->get_Settings(settings.put());
  if (SUCCEEDED(result) && !settings) result = E_POINTER;
  if (SUCCEEDED(result)) result = put_settings(settings, kSettings);
  if (SUCCEEDED(result)) result = put_settings(settings, kSettings3);
  if (SUCCEEDED(result)) result = put_settings(settings, kSettings4);
  if (SUCCEEDED(result)) result = put_settings(settings, kSettings5);
  return result;
}

template <typename Source, typename Add, typename Remove, typename Interface>
HRESULT Core::subscribe(const ComPtr<Source>& source, Add add, Remove remove, const ComPtr<Interface>& handler) {
  EventRegistrationToken token{};
  const HRESULT result = (source.get()->*add)(handler.get(), &token);
  if (SUCCEEDED(result)) unsubscribe_.emplace_back([source, remove, token] { (source.get()->*remove)(token); });
  return result;
}

HRESULT Core::on_script_added(HRESULT result, LPCWSTR) {
  if (FAILED(result)) {
    fail(describe("페이지 스크립트를 넣지 못했습니다", result));
    return S_OK;
  }
  const std::wstring address = platform::to_wide(start_address(kWebView2Page));
  result = view_->Navigate(address.c_str());
  if (FAILED(result)) {
    fail(describe("페이지를 열지 못했습니다", result));
    return S_OK;
  }
  phase_ = Phase::ready;
  started_once_ = true;
  return S_OK;
}

HRESULT Core::on_navigation(ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR uri = nullptr;
  const bool read = SUCCEEDED(args->get_Uri(&uri));
  if (!read || !navigation_allowed(kWebView2Page, take_string(uri))) args->put_Cancel(TRUE);
  return S_OK;
}

// The page has one window: nothing opens, not even for its own addresses.
HRESULT Core::on_new_window(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
  args->put_Handled(TRUE);
  return S_OK;
}

// Answered at once from the page table; a request that cannot be read gets the empty 404.
HRESULT Core::on_resource(ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
  std::string address;
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (SUCCEEDED(args->get_Request(request.put())) && request) {
    LPWSTR uri = nullptr;
    if (SUCCEEDED(request->get_Uri(&uri))) address = take_string(uri);
  }
  ComPtr<ICoreWebView2WebResourceResponse> response = response_for(serve_address(kWebView2Page, address));
  if (response) args->put_Response(response.get());
  return S_OK;
}

ComPtr<ICoreWebView2WebResourceResponse> Core::response_for(const PageResponse& page) {
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (!environment_) return response;
  if (page.status != 200) {
    environment_->CreateWebResourceResponse(nullptr, page.status, L"Not Found", nullptr, response.put());
    return response;
  }
  // The runtime reads the body on a thread of its own; a memory stream of the shell may be used
  // from any thread.
  auto body = ComPtr<IStream>::adopt(
      SHCreateMemStream(reinterpret_cast<const BYTE*>(page.body.data()), static_cast<UINT>(page.body.size())));
  if (!body) {
    environment_->CreateWebResourceResponse(nullptr, 500, L"Internal Server Error", nullptr, response.put());
    return response;
  }
  const std::wstring headers = L"Content-Type: " + platform::to_wide(page.content_type) + L"\nCache-Control: no-store";
  environment_->CreateWebResourceResponse(body.get(), 200, L"OK", headers.c_str(), response.put());
  return response;
}

// Only strings from a document of our own page reach the bridge.
HRESULT Core::on_message(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR source = nullptr;
  if (FAILED(args->get_Source(&source)) || !navigation_allowed(kWebView2Page, take_string(source))) return S_OK;
  LPWSTR text = nullptr;
  const bool is_string = SUCCEEDED(args->TryGetWebMessageAsString(&text)) && text;
  std::string message = take_string(text);
  if (is_string && options_.on_message) options_.on_message(message);
  return S_OK;
}

// The page is gone or frozen: the owner makes a new one on a later turn of its loop, since the
// web view may not be closed inside its own handler. An unresponsive page is reported again and
// again while it stays so: once is enough.
HRESULT Core::on_process_failed(ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
  const char* reason = failure_reason(kind);
  if (!reason || failure_reported_) return S_OK;
  failure_reported_ = true;
  if (options_.on_process_failed) options_.on_process_failed(reason);
  return S_OK;
}

HRESULT Core::on_new_version(ICoreWebView2Environment*, IUnknown*) {
  if (options_.on_new_version) options_.on_new_version();
  return S_OK;
}

// The old runtime's processes have ended and released the profile folder: the new environment
// starts the newest installed runtime.
HRESULT Core::on_browser_exited(ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) {
  stop_waiting_for_exit();
  start();
  return S_OK;
}

void Core::restart(bool after_browser_exit) {
  const ComPtr<ICoreWebView2Environment> environment = environment_;
  close();
  if (after_browser_exit) {
    // A runtime too old for the event gets its new page at once, from whichever browser runs.
    exiting_ = environment.query<ICoreWebView2Environment5>();
    auto exited = callback<BrowserExited>(&Core::on_browser_exited);
    if (exiting_ && SUCCEEDED(exiting_->add_BrowserProcessExited(exited.get(), &exit_token_))) return;
    exiting_.reset();
  }
  start();
}

void Core::stop_waiting_for_exit() {
  if (exiting_) exiting_->remove_BrowserProcessExited(exit_token_);
  exiting_.reset();
}

void Core::fail(std::string description) {
  release();
  phase_ = Phase::failed;
  error_ = std::string(kStartFailedText) + description;
  if (started_once_ && options_.on_failure) options_.on_failure(error_);
}

// Every handler is removed and the web view closed, which also drops whatever the runtime still
// holds of ours; then our own references go.
void Core::release() {
  for (const auto& unsubscribe : unsubscribe_) unsubscribe();
  unsubscribe_.clear();
  if (controller_) controller_->Close();
  view_.reset();
  controller_.reset();
  environment_.reset();
  script_done_.reset();
  suspend_done_.reset();
}

void Core::close() {
  ++attempt_;  // a creation still under way finds nothing to continue
  stop_waiting_for_exit();
  release();
}

void Core::run_script(const std::string& script) {
  if (!view_) return;
  const std::wstring text = platform::to_wide(script);
  view_->ExecuteScript(text.c_str(), script_done_.get());
}

// Only an opaque colour is accepted; a failure leaves the old one.
void Core::set_background(bool dark) {
  options_.dark = dark;
  if (auto controller2 = controller_.query<ICoreWebView2Controller2>())
    controller2->put_DefaultBackgroundColor(background_of(dark));
}

// Visible only while the window is shown and not minimised, so the runtime can rest otherwise.
// A window shown while restart still waits for the old browser process needs its page now.
void Core::fit_to_window(bool minimised) {
  const bool shown = !minimised && IsWindowVisible(options_.window);
  if (shown && exiting_) {
    stop_waiting_for_exit();
    start();
    return;
  }
  if (!controller_) return;
  controller_->put_IsVisible(shown ? TRUE : FALSE);
  RECT client{};
  if (shown && GetClientRect(options_.window, &client)) controller_->put_Bounds(client);
}

// TrySuspend asks for IsVisible FALSE first. Its result does not matter: a page that could not be
// suspended only keeps running as before.
void Core::rest() {
  if (!controller_) return;
  controller_->put_IsVisible(FALSE);
  if (auto view3 = view_.query<ICoreWebView2_3>()) view3->TrySuspend(suspend_done_.get());
}

void Core::window_moved() {
  if (controller_) controller_->NotifyParentWindowPositionChanged();
}

void Core::take_focus() {
  if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

std::expected<std::unique_ptr<WebViewHost>, std::string> WebViewHost::create(const EnvironmentFactory& factory,
                                                                             HostOptions options) {
  auto core = std::make_shared<Core>(factory, std::move(options));
  core->start();
  if (!handle_messages_until([&core] { return core->phase() != Core::Phase::starting; })) {
    core->close();
    return std::unexpected(std::string(kStartFailedText) + "창의 메시지 처리가 끝나 웹 뷰를 기다릴 수 없습니다.");
  }
  if (core->phase() == Core::Phase::failed) return std::unexpected(core->error());
  return std::unique_ptr<WebViewHost>(new WebViewHost(std::move(core)));
}

WebViewHost::~WebViewHost() { core_->close(); }

void WebViewHost::run_script(const std::string& script) { core_->run_script(script); }
void WebViewHost::set_background(bool dark) { core_->set_background(dark); }
void WebViewHost::fit_to_window(bool minimised) { core_->fit_to_window(minimised); }
void WebViewHost::rest() { core_->rest(); }
void WebViewHost::restart(bool after_browser_exit) { core_->restart(after_browser_exit); }
void WebViewHost::window_moved() { core_->window_moved(); }
void WebViewHost::take_focus() { core_->take_focus(); }

}  // namespace pelsor::wv2
