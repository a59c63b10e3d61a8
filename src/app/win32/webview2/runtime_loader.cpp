// The default build's loader: no file to put in place; the installed runtime is found in the
// registry (runtime_search.h) and its browser DLL's entry point creates the environment.
#include <windows.h>

#include <cstdint>

#include "app/win32/webview2/abi.h"
#include "app/win32/webview2/com_ptr.h"
#include "app/win32/webview2/loader.h"
#include "app/win32/webview2/runtime_search.h"

namespace pelsor {

namespace {

// Not documented, observed: the browser DLL's export that the vendor's loader calls to create an
// environment. Both re-implementations of the loader declare it this way: an argument of unknown
// meaning that they always pass as true; the kind of runtime (0: the installed one, 1: a fixed
// version folder); the user-data folder; the environment options (may be null); the completion
// handler, whose Invoke comes later on the calling thread.
constexpr const char* kCreateEnvironmentExport = "CreateWebViewEnvironmentWithOptionsInternal";
constexpr std::uint32_t kInstalledRuntime = 0;
using EnvironmentHandler = WebViewLoader::EnvironmentHandler;
using CreateEnvironmentInternal = HRESULT(STDMETHODCALLTYPE*)(bool, std::uint32_t, PCWSTR, IUnknown*,
                                                              EnvironmentHandler*);

// Not documented, observed: a re-implementation of the vendor's loader (which says the vendor's
// seems to do the same) does not hand the browser DLL's result on as it comes, but asks it for
// ICoreWebView2Environment first, so the application gets exactly that interface or a failure.
// This handler stands between the two and does that; it keeps the application's handler until the
// runtime lets go of it.
wv2::ComPtr<EnvironmentHandler> environment_forwarder(EnvironmentHandler* target) {
  return wv2::Handler<EnvironmentHandler, HRESULT, wv2::ICoreWebView2Environment*>::make(
      [target = wv2::ComPtr<EnvironmentHandler>::share(target)](HRESULT error, wv2::ICoreWebView2Environment* result) {
        if (FAILED(error) || !result) return target->Invoke(error, result);
        wv2::ICoreWebView2Environment* asked = nullptr;
        const HRESULT found =
            result->QueryInterface(wv2::ICoreWebView2Environment::iid, reinterpret_cast<void**>(&asked));
        auto environment = wv2::ComPtr<wv2::ICoreWebView2Environment>::adopt(asked);
        if (FAILED(found) || !environment) return target->Invoke(FAILED(found) ? found : E_NOINTERFACE, nullptr);
        return target->Invoke(S_OK, environment.get());
      });
}

std::optional<std::wstring> installed_version() {
  auto runtime = find_installed_runtime();
  if (!runtime) return std::nullopt;
  return runtime->version;
}

HRESULT start_environment(const std::wstring& user_data_folder, EnvironmentHandler* handler) {
  if (!handler) return E_POINTER;
  auto runtime = find_installed_runtime();
  if (!runtime) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  // Stays loaded for the rest of the process: the environment and everything made from it run
  // code of this DLL.
  HMODULE browser = LoadLibraryExW(runtime->browser_dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!browser) return HRESULT_FROM_WIN32(GetLastError());
  auto create = reinterpret_cast<CreateEnvironmentInternal>(
      reinterpret_cast<void*>(GetProcAddress(browser, kCreateEnvironmentExport)));
  if (!create) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  auto forwarder = environment_forwarder(handler);
  return create(true, kInstalledRuntime, user_data_folder.c_str(), nullptr, forwarder.get());
}

}  // namespace

std::expected<WebViewLoader, std::string> prepare_webview_loader() {
  return WebViewLoader(installed_version, start_environment);
}

}  // namespace pelsor
