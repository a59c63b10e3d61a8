// Where the compiled calls of our WebView2 declarations land: each method the host calls is called
// on an object whose vtable is made here, entry i recording i, and must arrive at its published
// slot. This goes through the compiler's real virtual call, so it also catches what the
// compile-time checks cannot see (a method declared outside the slot macro, an inherited slot
// counted wrongly). The object is deliberately not a C++ object of that type: it is the COM layout.
#include <gtest/gtest.h>

#include <array>
#include <utility>

#include "app/win32/webview2/abi.h"

namespace pelsor::wv2 {
namespace {

int g_called_slot = -1;

template <int Slot, typename... Args>
HRESULT STDMETHODCALLTYPE record_slot(void*, Args...) {
  g_called_slot = Slot;
  return S_OK;
}

constexpr int kVtableSize = 64;

// A vtable whose every entry has the method's own signature, so the call is well formed whichever
// entry it reaches.
template <typename... Args, int... Slots>
std::array<void*, kVtableSize> vtable_for(std::integer_sequence<int, Slots...>) {
  return {reinterpret_cast<void*>(&record_slot<Slots, Args...>)...};
}

template <typename Interface, typename Method>
struct SlotOf;

template <typename Interface, typename... Args>
struct SlotOf<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> {
  static int call(HRESULT (STDMETHODCALLTYPE Interface::*method)(Args...)) {
    static const auto vtable = vtable_for<Args...>(std::make_integer_sequence<int, kVtableSize>{});
    struct {
      void* const* vtable;
    } object{vtable.data()};
    g_called_slot = -1;
    (reinterpret_cast<Interface*>(&object)->*method)(Args{}...);
    return g_called_slot;
  }
};

template <typename Interface, typename Method>
int slot_called(Method method) {
  return SlotOf<Interface, Method>::call(method);
}

TEST(WebView2Declarations, EveryCalledMethodReachesItsPublishedSlot) {
  struct Case {
    const char* method;
    int called;
    int published;
  };
#define SLOT(interface, method, published) \
  Case { #interface "::" #method, slot_called<interface>(&interface::method), published }
  const Case cases[] = {
      SLOT(ICoreWebView2Environment, CreateCoreWebView2Controller, 3),
      SLOT(ICoreWebView2Environment, CreateWebResourceResponse, 4),
      SLOT(ICoreWebView2Controller, put_IsVisible, 4),
      SLOT(ICoreWebView2Controller, put_Bounds, 6),
      SLOT(ICoreWebView2Controller, MoveFocus, 12),
      SLOT(ICoreWebView2Controller, NotifyParentWindowPositionChanged, 23),
      SLOT(ICoreWebView2Controller, Close, 24),
      SLOT(ICoreWebView2Controller, get_CoreWebView2, 25),
      SLOT(ICoreWebView2Controller2, put_DefaultBackgroundColor, 27),
      SLOT(ICoreWebView2, get_Settings, 3),
      SLOT(ICoreWebView2, Navigate, 5),
      SLOT(ICoreWebView2, add_NavigationStarting, 7),
      SLOT(ICoreWebView2, remove_NavigationStarting, 8),
      SLOT(ICoreWebView2, add_ProcessFailed, 25),
      SLOT(ICoreWebView2, remove_ProcessFailed, 26),
      SLOT(ICoreWebView2, AddScriptToExecuteOnDocumentCreated, 27),
      SLOT(ICoreWebView2, ExecuteScript, 29),
      SLOT(ICoreWebView2, Reload, 31),
      SLOT(ICoreWebView2, add_WebMessageReceived, 34),
      SLOT(ICoreWebView2, remove_WebMessageReceived, 35),
      SLOT(ICoreWebView2, add_NewWindowRequested, 44),
      SLOT(ICoreWebView2, remove_NewWindowRequested, 45),
      SLOT(ICoreWebView2, add_WebResourceRequested, 55),
      SLOT(ICoreWebView2, remove_WebResourceRequested, 56),
      SLOT(ICoreWebView2, AddWebResourceRequestedFilter, 57),
      SLOT(ICoreWebView2Settings, put_IsScriptEnabled, 4),
      SLOT(ICoreWebView2Settings, put_IsWebMessageEnabled, 6),
      SLOT(ICoreWebView2Settings, put_IsStatusBarEnabled, 10),
      SLOT(ICoreWebView2Settings, put_AreDevToolsEnabled, 12),
      SLOT(ICoreWebView2Settings, put_IsZoomControlEnabled, 18),
      SLOT(ICoreWebView2NavigationStartingEventArgs, get_Uri, 3),
      SLOT(ICoreWebView2NavigationStartingEventArgs, put_Cancel, 8),
      SLOT(ICoreWebView2WebMessageReceivedEventArgs, get_Source, 3),
      SLOT(ICoreWebView2WebMessageReceivedEventArgs, TryGetWebMessageAsString, 5),
      SLOT(ICoreWebView2NewWindowRequestedEventArgs, put_Handled, 6),
      SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_Request, 3),
      SLOT(ICoreWebView2WebResourceRequestedEventArgs, put_Response, 5),
      SLOT(ICoreWebView2WebResourceRequest, get_Uri, 3),
      SLOT(ICoreWebView2ProcessFailedEventArgs, get_ProcessFailedKind, 3),
      SLOT(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, Invoke, 3),
      SLOT(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, Invoke, 3),
      SLOT(ICoreWebView2WebMessageReceivedEventHandler, Invoke, 3),
      SLOT(ICoreWebView2ExecuteScriptCompletedHandler, Invoke, 3),
  };
#undef SLOT
  for (const Case& c : cases) EXPECT_EQ(c.called, c.published) << c.method;
}

}  // namespace
}  // namespace pelsor::wv2
