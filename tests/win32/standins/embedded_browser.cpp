// Stand-in for the WebView2 runtime's EmbeddedBrowserWebView.dll, for the tests of our own loader:
// its entry point records how it was called and answers through the completion handler at once.
// The object it hands over is not the environment itself; asked for ICoreWebView2Environment it
// gives a second object, as a runtime may. The test steers and reads it through the extra exports.
#include <windows.h>

#include <cstdint>
#include <cwchar>

#include "app/win32/webview2/abi.h"
#include "embedded_browser.h"

namespace {

using pelsor::wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
using pelsor::wv2::ICoreWebView2Environment;

using pelsor::standin::EmbeddedBrowserCall;

EmbeddedBrowserCall g_call;
HRESULT g_result = S_OK;          // what Invoke is handed
bool g_gives_environment = true;  // whether the result answers for ICoreWebView2Environment
LONG g_references = 0;            // held on both objects below, by anyone but this DLL

// Only IUnknown is ever called on either object in the tests.
struct Object : IUnknown {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&g_references)); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(InterlockedDecrement(&g_references)); }
};

Object g_result_object;
Object g_environment;

HRESULT STDMETHODCALLTYPE Object::QueryInterface(REFIID iid, void** out) {
  if (IsEqualIID(iid, IID_IUnknown)) {
    *out = this;
  } else if (IsEqualIID(iid, ICoreWebView2Environment::iid) && g_gives_environment) {
    *out = &g_environment;
  } else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
CreateWebViewEnvironmentWithOptionsInternal(bool first, std::uint32_t kind, PCWSTR user_data_folder, IUnknown* options,
                                            ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  ++g_call.calls;
  g_call.first = first;
  g_call.kind = kind;
  std::wcsncpy(g_call.user_data_folder, user_data_folder ? user_data_folder : L"(null)", MAX_PATH - 1);
  g_call.had_options = options != nullptr;
  handler->AddRef();
  g_call.handler_answer = handler->Invoke(
      g_result, SUCCEEDED(g_result) ? reinterpret_cast<ICoreWebView2Environment*>(&g_result_object) : nullptr);
  handler->Release();
  return S_OK;
}

// For the tests: what Invoke is handed next, and whether the result answers for the environment.
extern "C" __declspec(dllexport) void standin_configure(HRESULT result, bool gives_environment) {
  g_result = result;
  g_gives_environment = gives_environment;
}

extern "C" __declspec(dllexport) const EmbeddedBrowserCall* standin_last_call() { return &g_call; }
extern "C" __declspec(dllexport) const void* standin_environment() { return static_cast<IUnknown*>(&g_environment); }
extern "C" __declspec(dllexport) LONG standin_references() { return g_references; }
