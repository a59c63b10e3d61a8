// Our own declarations of the WebView2 COM interfaces the settings window uses: C++ structs
// deriving from IUnknown whose pure virtual methods give the COM vtable layout, in slot order.
//
// Every slot up to the last one we call is declared; a slot we do not call is a placeholder named
// unused_<method> without parameters, which only holds its place. Each declaration goes through
// PELSOR_WV2_METHOD, which checks at compile time that its slot number follows the previous one
// without a gap, so a missing or extra slot stops the build. abi_check.cpp checks the slots of the
// methods we call and the layout of the plain structs once more against the published numbers.
//
// The interfaces never change once published: newer features come as new numbered interfaces
// reached through QueryInterface, so these declarations stay valid for every 1.0 runtime.
#pragma once

#include <windows.h>
#include <eventtoken.h>
#include <objidl.h>
#include <unknwn.h>

#include <cstdint>

// Starts an interface's own slots; `first` is the slot after its base's last one.
#define PELSOR_WV2_SLOTS_FROM(first) static constexpr int slot_base_ = __COUNTER__ - (first) + 1

// One vtable slot. The counter advances once per declaration, so the written slot number must be
// exactly the next one.
#define PELSOR_WV2_METHOD(slot, name, ...)                                                    \
  static_assert(__COUNTER__ - slot_base_ == (slot), #name " is not declared at slot " #slot); \
  static constexpr int name##_slot = (slot);                                                  \
  virtual HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) = 0

// A slot we never call: it only keeps the later slots in place.
#define PELSOR_WV2_UNUSED(slot, name) PELSOR_WV2_METHOD(slot, unused_##name)

namespace pelsor::wv2 {

using EventRegistrationToken = ::EventRegistrationToken;

// Every enum of the interface is passed and stored as 32 bits.
enum COREWEBVIEW2_MOVE_FOCUS_REASON : std::int32_t {
  COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0,
  COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT = 1,
  COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS = 2,
};

enum COREWEBVIEW2_WEB_RESOURCE_CONTEXT : std::int32_t {
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL = 0,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT = 1,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET = 2,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE = 3,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA = 4,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT = 5,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT = 6,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST = 7,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH = 8,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_TEXT_TRACK = 9,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_EVENT_SOURCE = 10,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_WEBSOCKET = 11,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MANIFEST = 12,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SIGNED_EXCHANGE = 13,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_PING = 14,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_CSP_VIOLATION_REPORT = 15,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER = 16,
};

enum COREWEBVIEW2_PROCESS_FAILED_KIND : std::int32_t {
  COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED = 0,
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED = 1,
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE = 2,
  COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED = 3,
  COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED = 4,
  COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED = 5,
  COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED = 6,
  COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED = 7,
  COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED = 8,
  COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED = 9,
};

// Passed by value: alpha first, then red, green, blue.
struct COREWEBVIEW2_COLOR {
  BYTE A;
  BYTE R;
  BYTE G;
  BYTE B;
};

struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2ProcessFailedEventArgs;
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
struct ICoreWebView2NavigationStartingEventHandler;
struct ICoreWebView2WebMessageReceivedEventHandler;
struct ICoreWebView2NewWindowRequestedEventHandler;
struct ICoreWebView2WebResourceRequestedEventHandler;
struct ICoreWebView2ProcessFailedEventHandler;
struct ICoreWebView2ExecuteScriptCompletedHandler;
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;

// ---- Objects the runtime gives us ----

struct ICoreWebView2Environment : IUnknown {
  static constexpr IID iid = {0xB96D755E, 0x0319, 0x4E92, {0xA2, 0x96, 0x23, 0x43, 0x6F, 0x46, 0xA1, 0xFC}};
  PELSOR_WV2_SLOTS_FROM(3);
  // The web view's child window exists in parent_window when this returns; the controller comes
  // later through the handler.
  PELSOR_WV2_METHOD(3, CreateCoreWebView2Controller, HWND parent_window,
                    ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler);
  // content may be null (no body); headers is the raw header text, one "Name: value" per line.
  PELSOR_WV2_METHOD(4, CreateWebResourceResponse, IStream* content, int status_code, LPCWSTR reason_phrase,
                    LPCWSTR headers, ICoreWebView2WebResourceResponse** response);
};

// Options for creating an environment; we always pass none (null).
struct ICoreWebView2EnvironmentOptions : IUnknown {
  static constexpr IID iid = {0x2FDE08A8, 0x1E9A, 0x4766, {0x8C, 0x05, 0x95, 0xA9, 0xCE, 0xB9, 0xD1, 0xC5}};
};

struct ICoreWebView2Controller : IUnknown {
  static constexpr IID iid = {0x4D00C0D1, 0x9434, 0x4EB6, {0x80, 0x78, 0x86, 0x97, 0xA5, 0x60, 0x33, 0x4F}};
  PELSOR_WV2_SLOTS_FROM(3);
  PELSOR_WV2_UNUSED(3, get_IsVisible);
  PELSOR_WV2_METHOD(4, put_IsVisible, BOOL is_visible);
  PELSOR_WV2_UNUSED(5, get_Bounds);
  // Relative to the parent window's client area; RECT travels by value.
  PELSOR_WV2_METHOD(6, put_Bounds, RECT bounds);
  PELSOR_WV2_UNUSED(7, get_ZoomFactor);
  PELSOR_WV2_UNUSED(8, put_ZoomFactor);
  PELSOR_WV2_UNUSED(9, add_ZoomFactorChanged);
  PELSOR_WV2_UNUSED(10, remove_ZoomFactorChanged);
  PELSOR_WV2_UNUSED(11, SetBoundsAndZoomFactor);
  PELSOR_WV2_METHOD(12, MoveFocus, COREWEBVIEW2_MOVE_FOCUS_REASON reason);
  PELSOR_WV2_UNUSED(13, add_MoveFocusRequested);
  PELSOR_WV2_UNUSED(14, remove_MoveFocusRequested);
  PELSOR_WV2_UNUSED(15, add_GotFocus);
  PELSOR_WV2_UNUSED(16, remove_GotFocus);
  PELSOR_WV2_UNUSED(17, add_LostFocus);
  PELSOR_WV2_UNUSED(18, remove_LostFocus);
  PELSOR_WV2_UNUSED(19, add_AcceleratorKeyPressed);
  PELSOR_WV2_UNUSED(20, remove_AcceleratorKeyPressed);
  PELSOR_WV2_UNUSED(21, get_ParentWindow);
  PELSOR_WV2_UNUSED(22, put_ParentWindow);
  PELSOR_WV2_METHOD(23, NotifyParentWindowPositionChanged);
  // Releases every event handler registered on the web view; most calls fail afterwards.
  PELSOR_WV2_METHOD(24, Close);
  PELSOR_WV2_METHOD(25, get_CoreWebView2, ICoreWebView2** core_web_view);
};

// Reached with QueryInterface on the controller.
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
  static constexpr IID iid = {0xC979903E, 0xD4CA, 0x4228, {0x92, 0xEB, 0x47, 0xEE, 0x3F, 0xA9, 0x6E, 0xAB}};
  PELSOR_WV2_SLOTS_FROM(26);
  PELSOR_WV2_UNUSED(26, get_DefaultBackgroundColor);
  // Alpha must be 0 or 255.
  PELSOR_WV2_METHOD(27, put_DefaultBackgroundColor, COREWEBVIEW2_COLOR value);
};

struct ICoreWebView2 : IUnknown {
  static constexpr IID iid = {0x76ECEACB, 0x0462, 0x4D94, {0xAC, 0x83, 0x42, 0x3A, 0x67, 0x93, 0x77, 0x5E}};
  PELSOR_WV2_SLOTS_FROM(3);
  PELSOR_WV2_METHOD(3, get_Settings, ICoreWebView2Settings** settings);
  PELSOR_WV2_UNUSED(4, get_Source);
  PELSOR_WV2_METHOD(5, Navigate, LPCWSTR uri);
  PELSOR_WV2_UNUSED(6, NavigateToString);
  PELSOR_WV2_METHOD(7, add_NavigationStarting, ICoreWebView2NavigationStartingEventHandler* handler,
                    EventRegistrationToken* token);
  PELSOR_WV2_METHOD(8, remove_NavigationStarting, EventRegistrationToken token);
  PELSOR_WV2_UNUSED(9, add_ContentLoading);
  PELSOR_WV2_UNUSED(10, remove_ContentLoading);
  PELSOR_WV2_UNUSED(11, add_SourceChanged);
  PELSOR_WV2_UNUSED(12, remove_SourceChanged);
  PELSOR_WV2_UNUSED(13, add_HistoryChanged);
  PELSOR_WV2_UNUSED(14, remove_HistoryChanged);
  PELSOR_WV2_UNUSED(15, add_NavigationCompleted);
  PELSOR_WV2_UNUSED(16, remove_NavigationCompleted);
  PELSOR_WV2_UNUSED(17, add_FrameNavigationStarting);
  PELSOR_WV2_UNUSED(18, remove_FrameNavigationStarting);
  PELSOR_WV2_UNUSED(19, add_FrameNavigationCompleted);
  PELSOR_WV2_UNUSED(20, remove_FrameNavigationCompleted);
  PELSOR_WV2_UNUSED(21, add_ScriptDialogOpening);
  PELSOR_WV2_UNUSED(22, remove_ScriptDialogOpening);
  PELSOR_WV2_UNUSED(23, add_PermissionRequested);
  PELSOR_WV2_UNUSED(24, remove_PermissionRequested);
  PELSOR_WV2_METHOD(25, add_ProcessFailed, ICoreWebView2ProcessFailedEventHandler* handler,
                    EventRegistrationToken* token);
  PELSOR_WV2_METHOD(26, remove_ProcessFailed, EventRegistrationToken token);
  // In effect for later documents once the handler has run.
  PELSOR_WV2_METHOD(27, AddScriptToExecuteOnDocumentCreated, LPCWSTR java_script,
                    ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler);
  PELSOR_WV2_UNUSED(28, RemoveScriptToExecuteOnDocumentCreated);
  PELSOR_WV2_METHOD(29, ExecuteScript, LPCWSTR java_script, ICoreWebView2ExecuteScriptCompletedHandler* handler);
  PELSOR_WV2_UNUSED(30, CapturePreview);
  PELSOR_WV2_METHOD(31, Reload);
  PELSOR_WV2_UNUSED(32, PostWebMessageAsJson);
  PELSOR_WV2_UNUSED(33, PostWebMessageAsString);
  PELSOR_WV2_METHOD(34, add_WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler* handler,
                    EventRegistrationToken* token);
  PELSOR_WV2_METHOD(35, remove_WebMessageReceived, EventRegistrationToken token);
  PELSOR_WV2_UNUSED(36, CallDevToolsProtocolMethod);
  PELSOR_WV2_UNUSED(37, get_BrowserProcessId);
  PELSOR_WV2_UNUSED(38, get_CanGoBack);
  PELSOR_WV2_UNUSED(39, get_CanGoForward);
  PELSOR_WV2_UNUSED(40, GoBack);
  PELSOR_WV2_UNUSED(41, GoForward);
  PELSOR_WV2_UNUSED(42, GetDevToolsProtocolEventReceiver);
  PELSOR_WV2_UNUSED(43, Stop);
  PELSOR_WV2_METHOD(44, add_NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler* handler,
                    EventRegistrationToken* token);
  PELSOR_WV2_METHOD(45, remove_NewWindowRequested, EventRegistrationToken token);
  PELSOR_WV2_UNUSED(46, add_DocumentTitleChanged);
  PELSOR_WV2_UNUSED(47, remove_DocumentTitleChanged);
  PELSOR_WV2_UNUSED(48, get_DocumentTitle);
  PELSOR_WV2_UNUSED(49, AddHostObjectToScript);
  PELSOR_WV2_UNUSED(50, RemoveHostObjectFromScript);
  PELSOR_WV2_UNUSED(51, OpenDevToolsWindow);
  PELSOR_WV2_UNUSED(52, add_ContainsFullScreenElementChanged);
  PELSOR_WV2_UNUSED(53, remove_ContainsFullScreenElementChanged);
  PELSOR_WV2_UNUSED(54, get_ContainsFullScreenElement);
  // Fires only for requests that match a filter added below.
  PELSOR_WV2_METHOD(55, add_WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler* handler,
                    EventRegistrationToken* token);
  PELSOR_WV2_METHOD(56, remove_WebResourceRequested, EventRegistrationToken token);
  // uri is a glob over the whole address: * any run of characters, ? one character.
  PELSOR_WV2_METHOD(57, AddWebResourceRequestedFilter, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context);
};

// Every setting defaults to TRUE.
struct ICoreWebView2Settings : IUnknown {
  static constexpr IID iid = {0xE562E4F0, 0xD7FA, 0x43AC, {0x8D, 0x71, 0xC0, 0x51, 0x50, 0x49, 0x9F, 0x00}};
  PELSOR_WV2_SLOTS_FROM(3);
  PELSOR_WV2_METHOD(3, get_IsScriptEnabled, BOOL* value);
  PELSOR_WV2_METHOD(4, put_IsScriptEnabled, BOOL value);
  PELSOR_WV2_METHOD(5, get_IsWebMessageEnabled, BOOL* value);
  PELSOR_WV2_METHOD(6, put_IsWebMessageEnabled, BOOL value);
  PELSOR_WV2_METHOD(7, get_AreDefaultScriptDialogsEnabled, BOOL* value);
  PELSOR_WV2_METHOD(8, put_AreDefaultScriptDialogsEnabled, BOOL value);
  PELSOR_WV2_METHOD(9, get_IsStatusBarEnabled, BOOL* value);
  PELSOR_WV2_METHOD(10, put_IsStatusBarEnabled, BOOL value);
  PELSOR_WV2_METHOD(11, get_AreDevToolsEnabled, BOOL* value);
  PELSOR_WV2_METHOD(12, put_AreDevToolsEnabled, BOOL value);
  PELSOR_WV2_METHOD(13, get_AreDefaultContextMenusEnabled, BOOL* value);
  PELSOR_WV2_METHOD(14, put_AreDefaultContextMenusEnabled, BOOL value);
  PELSOR_WV2_METHOD(15, get_AreHostObjectsAllowed, BOOL* value);
  PELSOR_WV2_METHOD(16, put_AreHostObjectsAllowed, BOOL value);
  PELSOR_WV2_METHOD(17, get_IsZoomControlEnabled, BOOL* value);
  PELSOR_WV2_METHOD(18, put_IsZoomControlEnabled, BOOL value);
  PELSOR_WV2_METHOD(19, get_IsBuiltInErrorPageEnabled, BOOL* value);
  PELSOR_WV2_METHOD(20, put_IsBuiltInErrorPageEnabled, BOOL value);
};

struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  static constexpr IID iid = {0x5B495469, 0xE119, 0x438A, {0x9B, 0x18, 0x76, 0x04, 0xF2, 0x5F, 0x2E, 0x49}};
  PELSOR_WV2_SLOTS_FROM(3);
  // The string is ours to free with CoTaskMemFree.
  PELSOR_WV2_METHOD(3, get_Uri, LPWSTR* uri);
  PELSOR_WV2_UNUSED(4, get_IsUserInitiated);
  PELSOR_WV2_UNUSED(5, get_IsRedirected);
  PELSOR_WV2_UNUSED(6, get_RequestHeaders);
  PELSOR_WV2_UNUSED(7, get_Cancel);
  PELSOR_WV2_METHOD(8, put_Cancel, BOOL cancel);
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  static constexpr IID iid = {0x0F99A40C, 0xE962, 0x4207, {0x9E, 0x92, 0xE3, 0xD5, 0x42, 0xEF, 0xF8, 0x49}};
  PELSOR_WV2_SLOTS_FROM(3);
  // The address of the document that posted the message.
  PELSOR_WV2_METHOD(3, get_Source, LPWSTR* source);
  PELSOR_WV2_UNUSED(4, get_WebMessageAsJson);
  // Fails (E_INVALIDARG) when the page posted anything but a string.
  PELSOR_WV2_METHOD(5, TryGetWebMessageAsString, LPWSTR* value);
};

struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  static constexpr IID iid = {0x34ACB11C, 0xFC37, 0x4418, {0x91, 0x32, 0xF9, 0xC2, 0x1D, 0x1E, 0xAF, 0xB9}};
  PELSOR_WV2_SLOTS_FROM(3);
  PELSOR_WV2_UNUSED(3, get_Uri);
  PELSOR_WV2_UNUSED(4, put_NewWindow);
  PELSOR_WV2_UNUSED(5, get_NewWindow);
  // Handled without a new window: nothing opens.
  PELSOR_WV2_METHOD(6, put_Handled, BOOL handled);
};

struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  static constexpr IID iid = {0x453E667F, 0x12C7, 0x49D4, {0xBE, 0x6D, 0xDD, 0xBE, 0x79, 0x56, 0xF5, 0x7A}};
  PELSOR_WV2_SLOTS_FROM(3);
  PELSOR_WV2_METHOD(3, get_Request, ICoreWebView2WebResourceRequest** request);
  PELSOR_WV2_UNUSED(4, get_Response);
  // Completes the request with this response.
  PELSOR_WV2_METHOD(5, put_Response, ICoreWebView2WebResourceResponse* response);
};

struct ICoreWebView2WebResourceRequest : IUnknown {
  static constexpr IID iid = {0x97055CD4, 0x512C, 0x4264, {0x8B, 0x5F, 0xE3, 0xF4, 0x46, 0xCE, 0xA6, 0xA5}};
  PELSOR_WV2_SLOTS_FROM(3);
  // The whole address, normalised: fragment removed.
  PELSOR_WV2_METHOD(3, get_Uri, LPWSTR* uri);
};

// Made by the environment and handed back untouched.
struct ICoreWebView2WebResourceResponse : IUnknown {
  static constexpr IID iid = {0xAAFCC94F, 0xFA27, 0x48FD, {0x97, 0xDF, 0x83, 0x0E, 0xF7, 0x5A, 0xAE, 0xC9}};
};

struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
  static constexpr IID iid = {0x8155A9A4, 0x1474, 0x4A86, {0x8C, 0xAE, 0x15, 0x1B, 0x0F, 0xA6, 0xB8, 0xCA}};
  PELSOR_WV2_SLOTS_FROM(3);
  PELSOR_WV2_METHOD(3, get_ProcessFailedKind, COREWEBVIEW2_PROCESS_FAILED_KIND* kind);
};

// ---- Objects we implement: IUnknown plus Invoke; the arguments are borrowed for the call ----

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  static constexpr IID iid = {0x4E8A3389, 0xC9D8, 0x4BD2, {0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D}};
  PELSOR_WV2_SLOTS_FROM(3);
  PELSOR_WV2_METHOD(3, Invoke, HRESULT error_code, ICoreWebView2Environment* result);
};

struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  static constexpr IID iid = {0x6C4819F3, 0xC9B7, 0x4260, {0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C}};
  PELSOR_WV2_SLOTS_FROM(3);
  PELSOR_WV2_METHOD(3, Invoke, HRESULT error_code, ICoreWebView2Controller* result);
};

struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
  static constexpr IID iid = {0x9ADBE429, 0xF36D, 0x432B, {0x9D, 0xDC, 0xF8, 0x88, 0x1F, 0xBD, 0x76, 0xE3}};
  PELSOR_WV2_SLOTS_FROM(3);
  PELSOR_WV2_METHOD(3, Invoke, ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args);
};

struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  static constexpr IID iid = {0x57213F19, 0x00E6, 0x49FA, {0x8E, 0x07, 0x89, 0x8E, 0xA0, 0x1E, 0xCB, 0xD2}};
  PELSOR_WV2_SLOTS_FROM(3);
  PELSOR_WV2_METHOD(3, Invoke, ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args);
};

struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
  static constexpr IID iid = {0xD4C185FE, 0xC81C, 0x4989, {0x97, 0xAF, 0x2D, 0x3F, 0xA7, 0xAB, 0x56, 0x51}};
  PELSOR_WV2_SLOTS_FROM(3);
  PELSOR_WV2_METHOD(3, Invoke, ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args);
};

struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
  static constexpr IID iid = {0xAB00B74C, 0x15F1, 0x4646, {0x80, 0xE8, 0xE7, 0x63, 0x41, 0xD2, 0x5D, 0x71}};
  PELSOR_WV2_SLOTS_FROM(3);
  PELSOR_WV2_METHOD(3, Invoke, ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args);
};

struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
  static constexpr IID iid = {0x79E0AEA4, 0x990B, 0x42D9, {0xAA, 0x1D, 0x0F, 0xCC, 0x2E, 0x5B, 0xC7, 0xF1}};
  PELSOR_WV2_SLOTS_FROM(3);
  PELSOR_WV2_METHOD(3, Invoke, ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args);
};

// result: the script's value as JSON text.
struct ICoreWebView2ExecuteScriptCompletedHandler : IUnknown {
  static constexpr IID iid = {0x49511172, 0xCC67, 0x4BCA, {0x99, 0x23, 0x13, 0x71, 0x12, 0xF4, 0xC4, 0xCC}};
  PELSOR_WV2_SLOTS_FROM(3);
  PELSOR_WV2_METHOD(3, Invoke, HRESULT error_code, LPCWSTR result);
};

// result: the script's id.
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
  static constexpr IID iid = {0xB99369F3, 0x9B11, 0x47B5, {0xBC, 0x6F, 0x8E, 0x78, 0x95, 0xFC, 0xEA, 0x17}};
  PELSOR_WV2_SLOTS_FROM(3);
  PELSOR_WV2_METHOD(3, Invoke, HRESULT error_code, LPCWSTR result);
};

}  // namespace pelsor::wv2
