// The options the manager creates its browser environment with, given explicitly rather than left
// to the loader's defaults: no additional browser arguments, the system's language, no single
// sign-on with the Windows account, and the runtime version this SDK is made for.
// Needs: ole32 (CoTaskMemAlloc).
#pragma once

#include "app/win32/webview2/com_ptr.h"
#include "app/win32/webview2/sdk.h"

namespace pelsor::wv2 {

ComPtr<ICoreWebView2EnvironmentOptions> environment_options();

}  // namespace pelsor::wv2
