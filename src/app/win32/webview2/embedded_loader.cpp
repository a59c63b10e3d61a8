// The loader of a build configured with PELSOR_WEBVIEW2_LOADER: the vendor's WebView2Loader.dll is
// carried inside the program (carried_loader.cpp), put into the local application folder at
// start-up, and its exported functions answer the version query and create the environment.
#include <windows.h>
#include <objbase.h>

#include <filesystem>
#include <string_view>

#include "app/win32/webview2/loader.h"
#include "platform/error.h"
#include "platform/win32/win.h"
#include "store/data_dir.h"
#include "util/path.h"

// Defined by carried_loader.cpp.
extern "C" const char carried_loader_begin[] __asm__("pelsor_carried_loader_begin");
extern "C" const char carried_loader_end[] __asm__("pelsor_carried_loader_end");

namespace pelsor {

namespace {

namespace fs = std::filesystem;

using GetVersionString = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, LPWSTR* version);
using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, PCWSTR user_data_folder, IUnknown* options,
                                                   WebViewLoader::EnvironmentHandler* handler);

std::string_view carried_loader() {
  return {carried_loader_begin, static_cast<std::size_t>(carried_loader_end - carried_loader_begin)};
}

std::string failure(const fs::path& path, const platform::OsError& error) {
  return "WebView2 로더를 준비하지 못했습니다.\n" + path_to_utf8(path) + ": " + error.text;
}

// A file (not a folder) of exactly the carried loader's size.
bool has_carried_size(const fs::path& file) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data)) return false;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
  const ULONGLONG size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return size == carried_loader().size();
}

std::expected<void, platform::OsError> write_whole_file(const fs::path& file, std::string_view bytes) {
  const platform::Handle handle(
      CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid()) return std::unexpected(platform::last_os_error());
  std::expected<void, platform::OsError> result;
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
    if (!WriteFile(handle.get(), bytes.data(), chunk, &written, nullptr) || written == 0) {
      result = std::unexpected(platform::last_os_error());
      break;
    }
    bytes.remove_prefix(written);
  }
  return result;
}

// The loader file in `dir`: kept when it has the carried loader's size, else written anew through
// a temporary file that is then renamed over it. On failure the error box's text, naming the path
// that failed.
std::expected<fs::path, std::string> put_loader_in_place(const fs::path& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return std::unexpected(failure(dir, platform::os_error(error)));
  const fs::path file = dir / L"WebView2Loader.dll";
  if (has_carried_size(file)) return file;
  const fs::path temp = dir / L"WebView2Loader.dll.tmp";
  if (auto written = write_whole_file(temp, carried_loader()); !written) {
    DeleteFileW(temp.c_str());
    return std::unexpected(failure(temp, written.error()));
  }
  if (!MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const platform::OsError renamed = platform::last_os_error();
    DeleteFileW(temp.c_str());
    return std::unexpected(failure(file, renamed));
  }
  return file;
}

template <typename Function>
Function export_of(HMODULE module, const char* name) {
  if (!module) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The version the loader reports for the installed runtime (no browser folder given); nothing when
// the loader lacks the function, fails, or gives no string.
std::optional<std::wstring> installed_version(HMODULE loader) {
  auto get_version = export_of<GetVersionString>(loader, "GetAvailableCoreWebView2BrowserVersionString");
  if (!get_version) return std::nullopt;
  platform::TaskMemory<LPWSTR> version;
  const HRESULT result = get_version(nullptr, version.receive());
  if (FAILED(result) || !version.valid()) return std::nullopt;
  return std::wstring(version.get());
}

HRESULT start_environment(HMODULE loader, const std::wstring& user_data_folder,
                          WebViewLoader::EnvironmentHandler* handler) {
  auto create = export_of<CreateEnvironment>(loader, "CreateCoreWebView2EnvironmentWithOptions");
  if (!create) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  return create(nullptr, user_data_folder.c_str(), nullptr, handler);
}

}  // namespace

std::expected<WebViewLoader, std::string> prepare_webview_loader() {
  auto file = put_loader_in_place(local_app_dir());
  if (!file) return std::unexpected(file.error());
  // Loaded from exactly this file and kept for the rest of the process. A file that cannot be
  // loaded has no version function: the runtime check then fails.
  HMODULE loader = LoadLibraryExW(file->c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  return WebViewLoader([loader] { return installed_version(loader); },
                       [loader](const std::wstring& folder, WebViewLoader::EnvironmentHandler* handler) {
                         return start_environment(loader, folder, handler);
                       });
}

}  // namespace pelsor
