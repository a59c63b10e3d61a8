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
using ScriptDone = Handler<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>;
using ScriptAdded = Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;

using Remover = decltype(&ICoreWebView2::remove_NavigationStarting);
using SettingPut = decltype(&ICoreWebView2Settings::put_IsScriptEnabled);

// What the page needs switched on, and what the settings window has no use for: no status bubble
// over links, no developer tools, no zooming with Ctrl and the wheel (as on Linux). The context
// menu is left alone: the page suppresses it itself.
struct Setting {
  SettingPut put;
  BOOL value;
};
constexpr Setting kSettings[] = {
    {&ICoreWebView2Settings::put_IsScriptEnabled, TRUE},       {&ICoreWebView2Settings::put_IsWebMessageEnabled, TRUE},
    {&ICoreWebView2Settings::put_IsStatusBarEnabled, FALSE},   {&ICoreWebView2Settings::put_AreDevToolsEnabled, FALSE},
    {&ICoreWebView2Settings::put_IsZoomControlEnabled, FALSE},
};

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
  void close();

  void run_script(const std::string& script);
  void set_background(bool dark);
  void fit_to_window(bool minimised);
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

  HRESULT configure();
  HRESULT apply_settings();
  template <typename Add, typename Interface>
  HRESULT subscribe(Add add, Remover remove, const ComPtr<Interface>& handler);
  ComPtr<ICoreWebView2WebResourceResponse> response_for(const PageResponse& page);
  void fail(std::string description);
  void release();

  EnvironmentFactory factory_;
  HostOptions options_;
  Phase phase_ = Phase::starting;
  std::string error_;
  bool started_once_ = false;
  int attempt_ = 0;

  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> script_done_;
  struct Registration {
    Remover remove;
    EventRegistrationToken token;
  };
  std::vector<Registration> registrations_;
};

void Core::start() {
  ++attempt_;
  phase_ = Phase::starting;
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
    result = subscribe(&ICoreWebView2::add_NavigationStarting, &ICoreWebView2::remove_NavigationStarting,
                       callback<NavigationStarting>(&Core::on_navigation));
  if (SUCCEEDED(result))
    result = subscribe(&ICoreWebView2::add_NewWindowRequested, &ICoreWebView2::remove_NewWindowRequested,
                       callback<NewWindowRequested>(&Core::on_new_window));
  if (SUCCEEDED(result))
    result = subscribe(&ICoreWebView2::add_WebResourceRequested, &ICoreWebView2::remove_WebResourceRequested,
                       callback<WebResourceRequested>(&Core::on_resource));
  if (SUCCEEDED(result))
    result = subscribe(&ICoreWebView2::add_WebMessageReceived, &ICoreWebView2::remove_WebMessageReceived,
                       callback<WebMessageReceived>(&Core::on_message));
  if (SUCCEEDED(result))
    result = subscribe(&ICoreWebView2::add_ProcessFailed, &ICoreWebView2::remove_ProcessFailed,
                       callback<ProcessFailed>(&Core::on_process_failed));
  if (SUCCEEDED(result)) {
    const std::wstring filter = platform::to_wide(std::string(kWebView2Page.root) + "/*");
    result = view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  }
  if (FAILED(result)) return result;
  script_done_ = ScriptDone::make([](HRESULT, LPCWSTR) { return S_OK; });
  set_background(options_.dark);
  fit_to_window(false);
  return S_OK;
}

HRESULT Core::apply_settings() {
  ComPtr<ICoreWebView2Settings> settings;
  HRESULT result = view_->get_Settings(settings.put());
  if (SUCCEEDED(result) && !settings) result = E_POINTER;
  for (const Setting& setting : kSettings)
    if (SUCCEEDED(result)) result = (settings.get()->*setting.put)(setting.value);
  return result;
}

template <typename Add, typename Interface>
HRESULT Core::subscribe(Add add, Remover remove, const ComPtr<Interface>& handler) {
  EventRegistrationToken token{};
  const HRESULT result = (view_.get()->*add)(handler.get(), &token);
  if (SUCCEEDED(result)) registrations_.push_back({remove, token});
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

// A page whose renderer ended shows the runtime's error page: load ours again. When the browser
// process itself ended the web view is gone: make a new one in the same window.
HRESULT Core::on_process_failed(ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED && view_) {
    view_->Reload();
  } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    release();
    start();
  }
  return S_OK;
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
  if (view_)
    for (const Registration& registration : registrations_) (view_.get()->*registration.remove)(registration.token);
  registrations_.clear();
  if (controller_) controller_->Close();
  view_.reset();
  controller_.reset();
  environment_.reset();
  script_done_.reset();
}

void Core::close() {
  ++attempt_;  // a creation still under way finds nothing to continue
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

void Core::fit_to_window(bool minimised) {
  if (!controller_) return;
  // Hidden while minimised, so the runtime can rest.
  controller_->put_IsVisible(minimised ? FALSE : TRUE);
  RECT client{};
  if (!minimised && GetClientRect(options_.window, &client)) controller_->put_Bounds(client);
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
void WebViewHost::window_moved() { core_->window_moved(); }
void WebViewHost::take_focus() { core_->take_focus(); }

}  // namespace pelsor::wv2
