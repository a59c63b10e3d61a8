// Compile-time checks of our WebView2 declarations against the published layout: the slot of every
// method we call, the size and field offsets of the plain structs, 32-bit enums, and interfaces that
// hold nothing but their vtable pointer. Nothing here runs.
#include <cstddef>
#include <type_traits>

#include "app/win32/webview2/abi.h"

namespace pelsor::wv2 {

namespace {

struct SlotCheck {
  int declared;
  int published;
};

// Every method the host calls, with its published slot (IUnknown's three come first).
constexpr SlotCheck kSlots[] = {
    {ICoreWebView2Environment::CreateCoreWebView2Controller_slot, 3},
    {ICoreWebView2Environment::CreateWebResourceResponse_slot, 4},
    {ICoreWebView2Controller::put_IsVisible_slot, 4},
    {ICoreWebView2Controller::put_Bounds_slot, 6},
    {ICoreWebView2Controller::MoveFocus_slot, 12},
    {ICoreWebView2Controller::NotifyParentWindowPositionChanged_slot, 23},
    {ICoreWebView2Controller::Close_slot, 24},
    {ICoreWebView2Controller::get_CoreWebView2_slot, 25},
    {ICoreWebView2Controller2::put_DefaultBackgroundColor_slot, 27},
    {ICoreWebView2::get_Settings_slot, 3},
    {ICoreWebView2::Navigate_slot, 5},
    {ICoreWebView2::add_NavigationStarting_slot, 7},
    {ICoreWebView2::remove_NavigationStarting_slot, 8},
    {ICoreWebView2::add_ProcessFailed_slot, 25},
    {ICoreWebView2::remove_ProcessFailed_slot, 26},
    {ICoreWebView2::AddScriptToExecuteOnDocumentCreated_slot, 27},
    {ICoreWebView2::ExecuteScript_slot, 29},
    {ICoreWebView2::Reload_slot, 31},
    {ICoreWebView2::add_WebMessageReceived_slot, 34},
    {ICoreWebView2::remove_WebMessageReceived_slot, 35},
    {ICoreWebView2::add_NewWindowRequested_slot, 44},
    {ICoreWebView2::remove_NewWindowRequested_slot, 45},
    {ICoreWebView2::add_WebResourceRequested_slot, 55},
    {ICoreWebView2::remove_WebResourceRequested_slot, 56},
    {ICoreWebView2::AddWebResourceRequestedFilter_slot, 57},
    {ICoreWebView2Settings::put_IsScriptEnabled_slot, 4},
    {ICoreWebView2Settings::put_IsWebMessageEnabled_slot, 6},
    {ICoreWebView2Settings::put_AreDefaultScriptDialogsEnabled_slot, 8},
    {ICoreWebView2Settings::put_IsStatusBarEnabled_slot, 10},
    {ICoreWebView2Settings::put_AreDevToolsEnabled_slot, 12},
    {ICoreWebView2Settings::put_AreDefaultContextMenusEnabled_slot, 14},
    {ICoreWebView2Settings::put_AreHostObjectsAllowed_slot, 16},
    {ICoreWebView2Settings::put_IsZoomControlEnabled_slot, 18},
    {ICoreWebView2Settings::put_IsBuiltInErrorPageEnabled_slot, 20},
    {ICoreWebView2NavigationStartingEventArgs::get_Uri_slot, 3},
    {ICoreWebView2NavigationStartingEventArgs::put_Cancel_slot, 8},
    {ICoreWebView2WebMessageReceivedEventArgs::get_Source_slot, 3},
    {ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString_slot, 5},
    {ICoreWebView2NewWindowRequestedEventArgs::put_Handled_slot, 6},
    {ICoreWebView2WebResourceRequestedEventArgs::get_Request_slot, 3},
    {ICoreWebView2WebResourceRequestedEventArgs::put_Response_slot, 5},
    {ICoreWebView2WebResourceRequest::get_Uri_slot, 3},
    {ICoreWebView2ProcessFailedEventArgs::get_ProcessFailedKind_slot, 3},
    {ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::Invoke_slot, 3},
    {ICoreWebView2CreateCoreWebView2ControllerCompletedHandler::Invoke_slot, 3},
    {ICoreWebView2NavigationStartingEventHandler::Invoke_slot, 3},
    {ICoreWebView2WebMessageReceivedEventHandler::Invoke_slot, 3},
    {ICoreWebView2NewWindowRequestedEventHandler::Invoke_slot, 3},
    {ICoreWebView2WebResourceRequestedEventHandler::Invoke_slot, 3},
    {ICoreWebView2ProcessFailedEventHandler::Invoke_slot, 3},
    {ICoreWebView2ExecuteScriptCompletedHandler::Invoke_slot, 3},
    {ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler::Invoke_slot, 3},
};

constexpr bool all_slots_published() {
  for (const SlotCheck& check : kSlots)
    if (check.declared != check.published) return false;
  return true;
}
static_assert(all_slots_published(), "a declared slot differs from the published one");

// Plain structs as published.
static_assert(sizeof(COREWEBVIEW2_COLOR) == 4);
static_assert(offsetof(COREWEBVIEW2_COLOR, A) == 0 && offsetof(COREWEBVIEW2_COLOR, R) == 1 &&
              offsetof(COREWEBVIEW2_COLOR, G) == 2 && offsetof(COREWEBVIEW2_COLOR, B) == 3);
static_assert(sizeof(EventRegistrationToken) == 8 && offsetof(EventRegistrationToken, value) == 0);
static_assert(sizeof(RECT) == 16 && offsetof(RECT, left) == 0 && offsetof(RECT, top) == 4 &&
              offsetof(RECT, right) == 8 && offsetof(RECT, bottom) == 12);
static_assert(sizeof(BOOL) == 4);

// Enums travel as 32 bits.
static_assert(sizeof(COREWEBVIEW2_MOVE_FOCUS_REASON) == 4);
static_assert(sizeof(COREWEBVIEW2_WEB_RESOURCE_CONTEXT) == 4);
static_assert(sizeof(COREWEBVIEW2_PROCESS_FAILED_KIND) == 4);
static_assert(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL == 0 && COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER == 16);
static_assert(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED == 0 &&
              COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED == 1);

// An interface is a vtable pointer and nothing else: no member slipped into a declaration.
template <typename... Interface>
constexpr bool only_vtable_pointers() {
  return ((sizeof(Interface) == sizeof(void*) && std::is_polymorphic_v<Interface> &&
           std::is_base_of_v<IUnknown, Interface>) &&
          ...);
}
static_assert(
    only_vtable_pointers<
        ICoreWebView2Environment, ICoreWebView2EnvironmentOptions, ICoreWebView2Controller, ICoreWebView2Controller2,
        ICoreWebView2, ICoreWebView2Settings, ICoreWebView2NavigationStartingEventArgs,
        ICoreWebView2WebMessageReceivedEventArgs, ICoreWebView2NewWindowRequestedEventArgs,
        ICoreWebView2WebResourceRequestedEventArgs, ICoreWebView2WebResourceRequest, ICoreWebView2WebResourceResponse,
        ICoreWebView2ProcessFailedEventArgs, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, ICoreWebView2NavigationStartingEventHandler,
        ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2NewWindowRequestedEventHandler,
        ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2ProcessFailedEventHandler,
        ICoreWebView2ExecuteScriptCompletedHandler,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>());

}  // namespace

}  // namespace pelsor::wv2
