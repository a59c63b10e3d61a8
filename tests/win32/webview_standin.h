// STAND-IN for the WebView2 runtime's objects (environment, controller, web view, settings and the
// event arguments), implementing the interfaces of the vendor's WebView2.h. It shows what
// our host asks of the runtime and how it counts references; it shows nothing about the real
// runtime, which only a Windows machine with the runtime installed can.
//
// Completions arrive as the runtime's do: later, through this thread's message loop. Events are
// raised by the test through the fire_* functions, on the same thread, as the runtime raises them.
// The stand-in objects live in the test and count references without deleting themselves, so a
// test can see that every reference the host took was given back.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/win32/webview2/com_ptr.h"
#include "app/win32/webview2/sdk.h"

namespace pelsor::test {

using wv2::ComPtr;
using wv2::iid_of;

// A method of the interface that the host never calls.
#define STANDIN_UNUSED(name, ...) \
  HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override { return E_NOTIMPL; }

// Runs queued work on a later turn of this thread's message loop.
class Later {
 public:
  Later();
  ~Later();
  void post(std::function<void()> work);
  // Runs everything queued, also what the queued work queues in turn.
  void drain();

 private:
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  HWND window_ = nullptr;
  std::deque<std::function<void()>> queue_;
};

// IUnknown for a stand-in: answers IUnknown and the given IIDs, counts without deleting.
template <typename Interface, typename... Also>
class Counted : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == iid_of<Interface>() || ((iid == iid_of<Also>()) || ...)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs_); }
  long refs() const { return refs_; }

  // Hands out this object as an out value, with the reference the caller then owns.
  template <typename Out>
  HRESULT give(Out** out) {
    if (!out) return E_POINTER;
    AddRef();
    *out = this;
    return S_OK;
  }

 private:
  long refs_ = 0;
};

// Every callback object the host handed over, each with one reference of the stand-in's own, so
// the test can see at the end whether anyone else still holds one.
class HandlerWitness {
 public:
  void saw(IUnknown* handler);
  // Drops the witness's references: the number of handler objects that are still alive after
  // that (0 when the host and the stand-in released all of theirs).
  int still_alive();

 private:
  std::vector<IUnknown*> seen_;
};

// The event handlers registered on one stand-in object, each with a reference of its own, and
// given to the witness.
class HandlerTable {
 public:
  explicit HandlerTable(HandlerWitness& witness) : witness_(witness) {}
  HRESULT add(IUnknown* handler, EventRegistrationToken* token);
  HRESULT remove(EventRegistrationToken token);
  void drop();  // what Close does to them
  int size() const { return static_cast<int>(handlers_.size()); }
  // The one registered handler of that kind, found as the runtime knows it: by QueryInterface.
  template <typename Interface>
  Interface* find() const;

 private:
  HandlerWitness& witness_;
  std::int64_t next_token_ = 1;
  std::map<std::int64_t, IUnknown*> handlers_;
};

class StandinSettings : public Counted<ICoreWebView2Settings5, ICoreWebView2Settings, ICoreWebView2Settings2,
                                       ICoreWebView2Settings3, ICoreWebView2Settings4> {
 public:
  std::map<std::string, BOOL> values;  // every put_, by name

#define STANDIN_SETTING(name)                                  \
  HRESULT STDMETHODCALLTYPE get_##name(BOOL* value) override { \
    *value = values.contains(#name) ? values[#name] : TRUE;    \
    return S_OK;                                               \
  }                                                            \
  HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override {  \
    values[#name] = value;                                     \
    return S_OK;                                               \
  }
  STANDIN_SETTING(IsScriptEnabled)
  STANDIN_SETTING(IsWebMessageEnabled)
  STANDIN_SETTING(AreDefaultScriptDialogsEnabled)
  STANDIN_SETTING(IsStatusBarEnabled)
  STANDIN_SETTING(AreDevToolsEnabled)
  STANDIN_SETTING(AreDefaultContextMenusEnabled)
  STANDIN_SETTING(AreHostObjectsAllowed)
  STANDIN_SETTING(IsZoomControlEnabled)
  STANDIN_SETTING(IsBuiltInErrorPageEnabled)
  STANDIN_SETTING(AreBrowserAcceleratorKeysEnabled)
  STANDIN_SETTING(IsPasswordAutosaveEnabled)
  STANDIN_SETTING(IsGeneralAutofillEnabled)
  STANDIN_SETTING(IsPinchZoomEnabled)
#undef STANDIN_SETTING
  STANDIN_UNUSED(get_UserAgent, LPWSTR*)
  STANDIN_UNUSED(put_UserAgent, LPCWSTR)
};

// A response the host made: what it was made from, the body read from its stream.
class StandinResponse : public Counted<ICoreWebView2WebResourceResponse> {
 public:
  int status = 0;
  std::wstring reason;
  std::optional<std::wstring> headers;  // nothing: null was passed
  std::optional<std::string> body;      // nothing: no stream

  STANDIN_UNUSED(get_Content, IStream**)
  STANDIN_UNUSED(put_Content, IStream*)
  STANDIN_UNUSED(get_Headers, ICoreWebView2HttpResponseHeaders**)
  STANDIN_UNUSED(get_StatusCode, int*)
  STANDIN_UNUSED(put_StatusCode, int)
  STANDIN_UNUSED(get_ReasonPhrase, LPWSTR*)
  STANDIN_UNUSED(put_ReasonPhrase, LPCWSTR)
};

struct Filter {
  std::wstring uri;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
};

class StandinWebView : public Counted<ICoreWebView2_3, ICoreWebView2, ICoreWebView2_2> {
 public:
  StandinWebView(Later& later, HandlerWitness& witness) : later_(later), witness_(witness), handlers_(witness) {}

  // What the host did.
  StandinSettings settings;
  std::vector<std::wstring> navigated;
  std::vector<std::wstring> document_scripts;
  std::vector<std::wstring> executed;
  std::vector<Filter> filters;
  int reloads = 0;
  int suspends = 0;                              // TrySuspend calls accepted (the page was not visible)
  const std::optional<BOOL>* visible = nullptr;  // the controller's IsVisible, which TrySuspend needs FALSE
  HRESULT add_script_result = S_OK;              // what the script's completion reports
  bool script_in_effect = false;                 // the document script's completion has run
  bool navigated_after_script = false;           // every Navigate came after it
  // What a page does once navigated to (a later turn), and with every script run in it; may be empty.
  std::function<void(const std::wstring& uri)> on_navigated;
  std::function<void(const std::wstring& script)> on_script;

  // The runtime's side: events raised on this thread, as the runtime raises them.
  bool fire_navigation(const std::wstring& uri);                                    // true when cancelled
  bool fire_new_window();                                                           // true when handled
  void fire_message(const std::wstring& source, std::optional<std::wstring> text);  // nothing: not a string
  StandinResponse* fire_request(const std::wstring& uri);                           // the response put, if any
  void fire_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  int subscribed() const { return handlers_.size(); }  // event handlers registered now
  ICoreWebView2WebMessageReceivedEventHandler* message_handler() const {
    return handlers_.find<ICoreWebView2WebMessageReceivedEventHandler>();
  }
  void drop_handlers() { handlers_.drop(); }  // what Close does to them

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override { return settings.give(out); }
  STANDIN_UNUSED(get_Source, LPWSTR*)
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    navigated_after_script = script_in_effect && (navigated.empty() || navigated_after_script);
    navigated.emplace_back(uri);
    if (on_navigated) later_.post([this, target = std::wstring(uri)] { on_navigated(target); });
    return S_OK;
  }
  STANDIN_UNUSED(NavigateToString, LPCWSTR)
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override { return remove(token); }
  STANDIN_UNUSED(add_ContentLoading, ICoreWebView2ContentLoadingEventHandler*, EventRegistrationToken*)
  STANDIN_UNUSED(remove_ContentLoading, EventRegistrationToken)
  STANDIN_UNUSED(add_SourceChanged, ICoreWebView2SourceChangedEventHandler*, EventRegistrationToken*)
  STANDIN_UNUSED(remove_SourceChanged, EventRegistrationToken)
  STANDIN_UNUSED(add_HistoryChanged, ICoreWebView2HistoryChangedEventHandler*, EventRegistrationToken*)
  STANDIN_UNUSED(remove_HistoryChanged, EventRegistrationToken)
  STANDIN_UNUSED(add_NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler*, EventRegistrationToken*)
  STANDIN_UNUSED(remove_NavigationCompleted, EventRegistrationToken)
  STANDIN_UNUSED(add_FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler*, EventRegistrationToken*)
  STANDIN_UNUSED(remove_FrameNavigationStarting, EventRegistrationToken)
  STANDIN_UNUSED(add_FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler*, EventRegistrationToken*)
  STANDIN_UNUSED(remove_FrameNavigationCompleted, EventRegistrationToken)
  STANDIN_UNUSED(add_ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler*, EventRegistrationToken*)
  STANDIN_UNUSED(remove_ScriptDialogOpening, EventRegistrationToken)
  STANDIN_UNUSED(add_PermissionRequested, ICoreWebView2PermissionRequestedEventHandler*, EventRegistrationToken*)
  STANDIN_UNUSED(remove_PermissionRequested, EventRegistrationToken)
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                              EventRegistrationToken* token) override {
    return add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override { return remove(token); }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
  STANDIN_UNUSED(RemoveScriptToExecuteOnDocumentCreated, LPCWSTR)
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override;
  STANDIN_UNUSED(CapturePreview, COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                 ICoreWebView2CapturePreviewCompletedHandler*)
  HRESULT STDMETHODCALLTYPE Reload() override {
    ++reloads;
    return S_OK;
  }
  STANDIN_UNUSED(PostWebMessageAsJson, LPCWSTR)
  STANDIN_UNUSED(PostWebMessageAsString, LPCWSTR)
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override { return remove(token); }
  STANDIN_UNUSED(CallDevToolsProtocolMethod, LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*)
  STANDIN_UNUSED(get_BrowserProcessId, UINT32*)
  STANDIN_UNUSED(get_CanGoBack, BOOL*)
  STANDIN_UNUSED(get_CanGoForward, BOOL*)
  STANDIN_UNUSED(GoBack)
  STANDIN_UNUSED(GoForward)
  STANDIN_UNUSED(GetDevToolsProtocolEventReceiver, LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**)
  STANDIN_UNUSED(Stop)
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override { return remove(token); }
  STANDIN_UNUSED(add_DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler*, EventRegistrationToken*)
  STANDIN_UNUSED(remove_DocumentTitleChanged, EventRegistrationToken)
  STANDIN_UNUSED(get_DocumentTitle, LPWSTR*)
  STANDIN_UNUSED(AddHostObjectToScript, LPCWSTR, VARIANT*)
  STANDIN_UNUSED(RemoveHostObjectFromScript, LPCWSTR)
  STANDIN_UNUSED(OpenDevToolsWindow)
  STANDIN_UNUSED(add_ContainsFullScreenElementChanged, ICoreWebView2ContainsFullScreenElementChangedEventHandler*,
                 EventRegistrationToken*)
  STANDIN_UNUSED(remove_ContainsFullScreenElementChanged, EventRegistrationToken)
  STANDIN_UNUSED(get_ContainsFullScreenElement, BOOL*)
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
    return add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override { return remove(token); }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                          COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    filters.push_back({uri ? uri : L"", context});
    return S_OK;
  }
  STANDIN_UNUSED(RemoveWebResourceRequestedFilter, const LPCWSTR, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT)
  STANDIN_UNUSED(add_WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler*, EventRegistrationToken*)
  STANDIN_UNUSED(remove_WindowCloseRequested, EventRegistrationToken)
  // ICoreWebView2_2
  STANDIN_UNUSED(add_WebResourceResponseReceived, ICoreWebView2WebResourceResponseReceivedEventHandler*,
                 EventRegistrationToken*)
  STANDIN_UNUSED(remove_WebResourceResponseReceived, EventRegistrationToken)
  STANDIN_UNUSED(NavigateWithWebResourceRequest, ICoreWebView2WebResourceRequest*)
  STANDIN_UNUSED(add_DOMContentLoaded, ICoreWebView2DOMContentLoadedEventHandler*, EventRegistrationToken*)
  STANDIN_UNUSED(remove_DOMContentLoaded, EventRegistrationToken)
  STANDIN_UNUSED(get_CookieManager, ICoreWebView2CookieManager**)
  STANDIN_UNUSED(get_Environment, ICoreWebView2Environment**)
  // ICoreWebView2_3: as documented, suspending asks for an invisible page.
  HRESULT STDMETHODCALLTYPE TrySuspend(ICoreWebView2TrySuspendCompletedHandler* handler) override;
  STANDIN_UNUSED(Resume)
  STANDIN_UNUSED(get_IsSuspended, BOOL*)
  STANDIN_UNUSED(SetVirtualHostNameToFolderMapping, LPCWSTR, LPCWSTR, COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND)
  STANDIN_UNUSED(ClearVirtualHostNameToFolderMapping, LPCWSTR)

 private:
  HRESULT add(IUnknown* handler, EventRegistrationToken* token) { return handlers_.add(handler, token); }
  HRESULT remove(EventRegistrationToken token) { return handlers_.remove(token); }
  template <typename Interface>
  Interface* handler_of() const {
    return handlers_.find<Interface>();
  }

  Later& later_;
  HandlerWitness& witness_;
  HandlerTable handlers_;
};

class StandinController : public Counted<ICoreWebView2Controller2, ICoreWebView2Controller> {
 public:
  explicit StandinController(StandinWebView& view) : view_(view) { view_.visible = &visible; }

  std::optional<BOOL> visible;
  std::optional<RECT> bounds;
  std::optional<COREWEBVIEW2_COLOR> background;
  int focus_moves = 0;
  int position_notes = 0;
  bool closed = false;

  STANDIN_UNUSED(get_IsVisible, BOOL*)
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
    visible = value;
    return S_OK;
  }
  STANDIN_UNUSED(get_Bounds, RECT*)
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override {
    bounds = value;
    return S_OK;
  }
  STANDIN_UNUSED(get_ZoomFactor, double*)
  STANDIN_UNUSED(put_ZoomFactor, double)
  STANDIN_UNUSED(add_ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler*, EventRegistrationToken*)
  STANDIN_UNUSED(remove_ZoomFactorChanged, EventRegistrationToken)
  STANDIN_UNUSED(SetBoundsAndZoomFactor, RECT, double)
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    ++focus_moves;
    return S_OK;
  }
  STANDIN_UNUSED(add_MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler*, EventRegistrationToken*)
  STANDIN_UNUSED(remove_MoveFocusRequested, EventRegistrationToken)
  STANDIN_UNUSED(add_GotFocus, ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*)
  STANDIN_UNUSED(remove_GotFocus, EventRegistrationToken)
  STANDIN_UNUSED(add_LostFocus, ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*)
  STANDIN_UNUSED(remove_LostFocus, EventRegistrationToken)
  STANDIN_UNUSED(add_AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler*, EventRegistrationToken*)
  STANDIN_UNUSED(remove_AcceleratorKeyPressed, EventRegistrationToken)
  STANDIN_UNUSED(get_ParentWindow, HWND*)
  STANDIN_UNUSED(put_ParentWindow, HWND)
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    ++position_notes;
    return S_OK;
  }
  std::function<void()> on_close;  // what the runtime does once the page is closed; may be empty

  // As documented: every event handler registered on the web view is released.
  HRESULT STDMETHODCALLTYPE Close() override {
    closed = true;
    view_.drop_handlers();
    if (on_close) on_close();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override;
  STANDIN_UNUSED(get_DefaultBackgroundColor, COREWEBVIEW2_COLOR*)
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR value) override {
    if (value.A != 0 && value.A != 255) return E_INVALIDARG;
    background = value;
    return S_OK;
  }

 private:
  StandinWebView& view_;
};

// How creation goes, step by step.
struct Outcome {
  HRESULT start = S_OK;              // the factory's synchronous result
  HRESULT environment = S_OK;        // the environment's completion
  HRESULT create_controller = S_OK;  // CreateCoreWebView2Controller's own result
  HRESULT controller = S_OK;         // the controller's completion
};

class StandinEnvironment
    : public Counted<ICoreWebView2Environment5, ICoreWebView2Environment, ICoreWebView2Environment2,
                     ICoreWebView2Environment3, ICoreWebView2Environment4> {
 public:
  StandinEnvironment(Later& later, HandlerWitness& witness, StandinController& controller)
      : later_(later), witness_(witness), controller_(controller), handlers_(witness) {}

  Outcome outcome;
  HWND parent = nullptr;
  std::vector<std::unique_ptr<StandinResponse>> responses;

  // The runtime's side: a newer runtime was installed; the browser process has ended.
  void fire_new_version();
  void fire_browser_exited();
  int subscribed() const { return handlers_.size(); }

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent_window, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) override;
  STANDIN_UNUSED(get_BrowserVersionString, LPWSTR*)
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler* handler,
                                                           EventRegistrationToken* token) override {
    return handlers_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken token) override {
    return handlers_.remove(token);
  }
  STANDIN_UNUSED(CreateWebResourceRequest, LPCWSTR, LPCWSTR, IStream*, LPCWSTR, ICoreWebView2WebResourceRequest**)
  STANDIN_UNUSED(CreateCoreWebView2CompositionController, HWND,
                 ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler*)
  STANDIN_UNUSED(CreateCoreWebView2PointerInfo, ICoreWebView2PointerInfo**)
  STANDIN_UNUSED(GetAutomationProviderForWindow, HWND, IUnknown**)
  HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
    return handlers_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken token) override {
    return handlers_.remove(token);
  }

 private:
  Later& later_;
  HandlerWitness& witness_;
  StandinController& controller_;
  HandlerTable handlers_;
};

// The whole stand-in runtime, and the factory the host calls in place of the loader.
struct StandinRuntime {
  Later later;
  HandlerWitness witness;
  StandinWebView view{later, witness};
  StandinController controller{view};
  StandinEnvironment environment{later, witness, controller};
  std::vector<std::wstring> profile_folders;  // what the host asked for

  HRESULT create_environment(const std::wstring& folder,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
  // References to the stand-in objects that someone (the host) still holds.
  long references_held() const;
};

// ---- The stand-in's workings ----

inline Later::Later() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"PelsorStandinLater";
  RegisterClassExW(&window_class);
  window_ = CreateWindowExW(0, L"PelsorStandinLater", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

inline Later::~Later() { DestroyWindow(window_); }

inline void Later::post(std::function<void()> work) {
  queue_.push_back(std::move(work));
  PostMessageW(window_, WM_APP, 0, 0);
}

inline void Later::drain() {
  MSG message;
  while (PeekMessageW(&message, window_, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

inline LRESULT CALLBACK Later::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* later = reinterpret_cast<Later*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message != WM_APP || !later) return DefWindowProcW(window, message, wparam, lparam);
  if (!later->queue_.empty()) {
    auto work = std::move(later->queue_.front());
    later->queue_.pop_front();
    work();
  }
  return 0;
}

inline void HandlerWitness::saw(IUnknown* handler) {
  if (!handler) return;
  handler->AddRef();
  seen_.push_back(handler);
}

inline int HandlerWitness::still_alive() {
  int alive = 0;
  for (IUnknown* handler : seen_)
    if (handler->Release() != 0) ++alive;
  seen_.clear();
  return alive;
}

// Event arguments, made for one event and checked afterwards.
class NavigationArgs : public Counted<ICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit NavigationArgs(std::wstring uri) : uri_(std::move(uri)) {}
  bool cancelled = false;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return copy_string(uri_, out); }
  STANDIN_UNUSED(get_IsUserInitiated, BOOL*)
  STANDIN_UNUSED(get_IsRedirected, BOOL*)
  STANDIN_UNUSED(get_RequestHeaders, ICoreWebView2HttpRequestHeaders**)
  STANDIN_UNUSED(get_Cancel, BOOL*)
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancelled = value;
    return S_OK;
  }
  STANDIN_UNUSED(get_NavigationId, UINT64*)
  static HRESULT copy_string(const std::wstring& text, LPWSTR* out) {
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (!copy) return E_OUTOFMEMORY;
    std::copy(text.c_str(), text.c_str() + text.size() + 1, copy);
    *out = copy;
    return S_OK;
  }

 private:
  std::wstring uri_;
};

class MessageArgs : public Counted<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::wstring source, std::optional<std::wstring> text)
      : source_(std::move(source)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return NavigationArgs::copy_string(source_, out); }
  STANDIN_UNUSED(get_WebMessageAsJson, LPWSTR*)
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    if (!text_) {
      *out = nullptr;
      return E_INVALIDARG;
    }
    return NavigationArgs::copy_string(*text_, out);
  }

 private:
  std::wstring source_;
  std::optional<std::wstring> text_;
};

class NewWindowArgs : public Counted<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  bool handled = false;
  STANDIN_UNUSED(get_Uri, LPWSTR*)
  STANDIN_UNUSED(put_NewWindow, ICoreWebView2*)
  STANDIN_UNUSED(get_NewWindow, ICoreWebView2**)
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
  STANDIN_UNUSED(get_Handled, BOOL*)
  STANDIN_UNUSED(get_IsUserInitiated, BOOL*)
  STANDIN_UNUSED(GetDeferral, ICoreWebView2Deferral**)
  STANDIN_UNUSED(get_WindowFeatures, ICoreWebView2WindowFeatures**)
};

class Request : public Counted<ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return NavigationArgs::copy_string(uri_, out); }
  STANDIN_UNUSED(put_Uri, LPCWSTR)
  STANDIN_UNUSED(get_Method, LPWSTR*)
  STANDIN_UNUSED(put_Method, LPCWSTR)
  STANDIN_UNUSED(get_Content, IStream**)
  STANDIN_UNUSED(put_Content, IStream*)
  STANDIN_UNUSED(get_Headers, ICoreWebView2HttpRequestHeaders**)

 private:
  std::wstring uri_;
};

class RequestArgs : public Counted<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit RequestArgs(std::wstring uri) : request(std::move(uri)) {}
  ~RequestArgs() {
    if (response) response->Release();
  }
  Request request;
  ICoreWebView2WebResourceResponse* response = nullptr;  // with a reference of ours
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override { return request.give(out); }
  STANDIN_UNUSED(get_Response, ICoreWebView2WebResourceResponse**)
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override {
    if (value) value->AddRef();
    if (response) response->Release();
    response = value;
    return S_OK;
  }
  STANDIN_UNUSED(GetDeferral, ICoreWebView2Deferral**)
  STANDIN_UNUSED(get_ResourceContext, COREWEBVIEW2_WEB_RESOURCE_CONTEXT*)
};

class ProcessFailedArgs : public Counted<ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
    *out = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

inline HRESULT HandlerTable::add(IUnknown* handler, EventRegistrationToken* token) {
  if (!handler || !token) return E_POINTER;
  handler->AddRef();
  witness_.saw(handler);
  token->value = next_token_++;
  handlers_[token->value] = handler;
  return S_OK;
}

inline HRESULT HandlerTable::remove(EventRegistrationToken token) {
  auto found = handlers_.find(token.value);
  if (found == handlers_.end()) return S_OK;  // already gone, as after Close
  found->second->Release();
  handlers_.erase(found);
  return S_OK;
}

inline void HandlerTable::drop() {
  for (auto& [token, handler] : handlers_) handler->Release();
  handlers_.clear();
}

template <typename Interface>
Interface* HandlerTable::find() const {
  for (auto& [token, handler] : handlers_) {
    Interface* typed = nullptr;
    if (SUCCEEDED(handler->QueryInterface(iid_of<Interface>(), reinterpret_cast<void**>(&typed)))) {
      typed->Release();
      return typed;
    }
  }
  return nullptr;
}

inline bool StandinWebView::fire_navigation(const std::wstring& uri) {
  NavigationArgs args(uri);
  if (auto* handler = handler_of<ICoreWebView2NavigationStartingEventHandler>()) handler->Invoke(this, &args);
  return args.cancelled;
}

inline bool StandinWebView::fire_new_window() {
  NewWindowArgs args;
  if (auto* handler = handler_of<ICoreWebView2NewWindowRequestedEventHandler>()) handler->Invoke(this, &args);
  return args.handled;
}

inline void StandinWebView::fire_message(const std::wstring& source, std::optional<std::wstring> text) {
  MessageArgs args(source, std::move(text));
  if (auto* handler = handler_of<ICoreWebView2WebMessageReceivedEventHandler>()) handler->Invoke(this, &args);
}

inline StandinResponse* StandinWebView::fire_request(const std::wstring& uri) {
  RequestArgs args(uri);
  if (auto* handler = handler_of<ICoreWebView2WebResourceRequestedEventHandler>()) handler->Invoke(this, &args);
  return static_cast<StandinResponse*>(args.response);
}

inline void StandinWebView::fire_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  ProcessFailedArgs args(kind);
  if (auto* handler = handler_of<ICoreWebView2ProcessFailedEventHandler>()) {
    handler->AddRef();  // the runtime keeps its handler alive while it runs
    handler->Invoke(this, &args);
    handler->Release();
  }
}

inline HRESULT StandinWebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  document_scripts.emplace_back(script);
  if (!handler) return S_OK;
  handler->AddRef();
  witness_.saw(handler);
  later_.post([this, handler, result = add_script_result] {
    script_in_effect = SUCCEEDED(result);
    handler->Invoke(result, SUCCEEDED(result) ? L"1" : nullptr);
    handler->Release();
  });
  return S_OK;
}

inline HRESULT StandinWebView::ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) {
  executed.emplace_back(script);
  if (on_script) on_script(script);
  if (!handler) return S_OK;
  handler->AddRef();
  witness_.saw(handler);
  later_.post([handler] {
    handler->Invoke(S_OK, L"null");
    handler->Release();
  });
  return S_OK;
}

inline HRESULT StandinWebView::TrySuspend(ICoreWebView2TrySuspendCompletedHandler* handler) {
  if (!visible || *visible != std::optional<BOOL>(FALSE)) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  ++suspends;
  if (!handler) return S_OK;
  handler->AddRef();
  witness_.saw(handler);
  later_.post([handler] {
    handler->Invoke(S_OK, TRUE);
    handler->Release();
  });
  return S_OK;
}

inline HRESULT StandinController::get_CoreWebView2(ICoreWebView2** out) { return view_.give(out); }

class BrowserExitedArgs : public Counted<ICoreWebView2BrowserProcessExitedEventArgs> {
 public:
  HRESULT STDMETHODCALLTYPE get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* out) override {
    *out = COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* out) override {
    *out = 4242;
    return S_OK;
  }
};

inline void StandinEnvironment::fire_new_version() {
  if (auto* handler = handlers_.find<ICoreWebView2NewBrowserVersionAvailableEventHandler>()) {
    handler->AddRef();
    handler->Invoke(this, nullptr);
    handler->Release();
  }
}

inline void StandinEnvironment::fire_browser_exited() {
  BrowserExitedArgs args;
  if (auto* handler = handlers_.find<ICoreWebView2BrowserProcessExitedEventHandler>()) {
    handler->AddRef();
    handler->Invoke(this, &args);
    handler->Release();
  }
}

inline HRESULT StandinEnvironment::CreateCoreWebView2Controller(
    HWND parent_window, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  parent = parent_window;
  if (FAILED(outcome.create_controller)) return outcome.create_controller;
  handler->AddRef();
  witness_.saw(handler);
  later_.post([this, handler] {
    const HRESULT result = outcome.controller;
    handler->Invoke(result, SUCCEEDED(result) ? &controller_ : nullptr);
    handler->Release();
  });
  return S_OK;
}

inline HRESULT StandinEnvironment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                             LPCWSTR headers, ICoreWebView2WebResourceResponse** out) {
  auto response = std::make_unique<StandinResponse>();
  response->status = status;
  response->reason = reason ? reason : L"";
  if (headers) response->headers = headers;
  if (content) {
    // The runtime reads the stream later on a thread of its own; reading it here shows the same bytes.
    std::string body;
    char buffer[65536];
    ULONG read = 0;
    while (SUCCEEDED(content->Read(buffer, sizeof buffer, &read)) && read > 0) body.append(buffer, read);
    response->body = std::move(body);
  }
  responses.push_back(std::move(response));
  return responses.back()->give(out);
}

inline HRESULT StandinRuntime::create_environment(const std::wstring& folder,
                                                  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  profile_folders.push_back(folder);
  if (FAILED(environment.outcome.start)) return environment.outcome.start;
  handler->AddRef();
  witness.saw(handler);
  later.post([this, handler] {
    const HRESULT result = environment.outcome.environment;
    handler->Invoke(result, SUCCEEDED(result) ? &environment : nullptr);
    handler->Release();
  });
  return S_OK;
}

inline long StandinRuntime::references_held() const {
  long held = view.refs() + controller.refs() + environment.refs() + view.settings.refs();
  for (const auto& response : environment.responses) held += response->refs();
  return held;
}

}  // namespace pelsor::test
