// The vendor's WebView2 SDK header, and the interface identifiers of the WebView2 interfaces this
// program implements or asks for, by type (iid_of<ICoreWebView2>()), for ComPtr::query and the
// callback objects. The header defines each IID_<interface> itself.
// Needs: the pelsor_webview2_sdk include folders.
#pragma once

#include <windows.h>

#include <WebView2.h>

namespace pelsor::wv2 {

template <typename Interface>
const IID& iid_of();

#define PELSOR_WV2_IID(name)           \
  template <>                          \
  inline const IID& iid_of<::name>() { \
    return IID_##name;                 \
  }
PELSOR_WV2_IID(ICoreWebView2)
PELSOR_WV2_IID(ICoreWebView2_2)
PELSOR_WV2_IID(ICoreWebView2_3)
PELSOR_WV2_IID(ICoreWebView2Controller)
PELSOR_WV2_IID(ICoreWebView2Controller2)
PELSOR_WV2_IID(ICoreWebView2Environment)
PELSOR_WV2_IID(ICoreWebView2Environment2)
PELSOR_WV2_IID(ICoreWebView2Environment3)
PELSOR_WV2_IID(ICoreWebView2Environment4)
PELSOR_WV2_IID(ICoreWebView2Environment5)
PELSOR_WV2_IID(ICoreWebView2EnvironmentOptions)
PELSOR_WV2_IID(ICoreWebView2Settings)
PELSOR_WV2_IID(ICoreWebView2Settings2)
PELSOR_WV2_IID(ICoreWebView2Settings3)
PELSOR_WV2_IID(ICoreWebView2Settings4)
PELSOR_WV2_IID(ICoreWebView2Settings5)
PELSOR_WV2_IID(ICoreWebView2BrowserProcessExitedEventArgs)
PELSOR_WV2_IID(ICoreWebView2WebResourceRequest)
PELSOR_WV2_IID(ICoreWebView2WebResourceResponse)
PELSOR_WV2_IID(ICoreWebView2NavigationStartingEventArgs)
PELSOR_WV2_IID(ICoreWebView2NewWindowRequestedEventArgs)
PELSOR_WV2_IID(ICoreWebView2ProcessFailedEventArgs)
PELSOR_WV2_IID(ICoreWebView2WebMessageReceivedEventArgs)
PELSOR_WV2_IID(ICoreWebView2WebResourceRequestedEventArgs)
PELSOR_WV2_IID(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)
PELSOR_WV2_IID(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler)
PELSOR_WV2_IID(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler)
PELSOR_WV2_IID(ICoreWebView2ExecuteScriptCompletedHandler)
PELSOR_WV2_IID(ICoreWebView2TrySuspendCompletedHandler)
PELSOR_WV2_IID(ICoreWebView2NewBrowserVersionAvailableEventHandler)
PELSOR_WV2_IID(ICoreWebView2BrowserProcessExitedEventHandler)
PELSOR_WV2_IID(ICoreWebView2NavigationStartingEventHandler)
PELSOR_WV2_IID(ICoreWebView2NewWindowRequestedEventHandler)
PELSOR_WV2_IID(ICoreWebView2ProcessFailedEventHandler)
PELSOR_WV2_IID(ICoreWebView2WebMessageReceivedEventHandler)
PELSOR_WV2_IID(ICoreWebView2WebResourceRequestedEventHandler)
#undef PELSOR_WV2_IID

}  // namespace pelsor::wv2
