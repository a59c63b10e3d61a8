// The vendor's WebView2Loader.dll, carried inside the program (carried_loader.cpp): put into the
// local application folder at start-up, loaded from exactly there, and its exported functions
// answer the version query and create the environment.
#include <windows.h>
#include <objbase.h>

#include <filesystem>
#include <string_view>

#include "app/win32/webview2/loader.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/win32/win.h"
#include "store/data_dir.h"
#include "util/path.h"

// Defined by carried_loader.cpp.
extern "C" const char carried_loader_begin[] __asm__("pelsor_carried_loader_begin");
extern "C" const char carried_loader_end[] __asm__("pelsor_carried_loader_end");

namespace pelsor {

namespace {

namespace fs = std::filesystem;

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

// The loader file in `dir`: kept when it has the carried loader's size, else replaced whole (a
// flushed temporary file renamed over it, so a crash never leaves half a library). On failure the
// error box's text, naming the folder or the loader file.
std::expected<fs::path, std::string> put_loader_in_place(const fs::path& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return std::unexpected(failure(dir, platform::os_error(error)));
  const fs::path file = dir / L"WebView2Loader.dll";
  if (has_carried_size(file)) return file;
  if (auto written = platform::replace_file(file, carried_loader()); !written)
    return std::unexpected(failure(file, written.error()));
  return file;
}

template <typename Function>
Function export_of(HMODULE module, const char* name) {
  if (!module) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

std::optional<std::wstring> WebViewLoader::browser_version() const {
  auto get_version = export_of<decltype(&GetAvailableCoreWebView2BrowserVersionString)>(
      module_, "GetAvailableCoreWebView2BrowserVersionString");
  if (!get_version) return std::nullopt;
  platform::TaskMemory<LPWSTR> version;
  const HRESULT result = get_version(nullptr, version.receive());
  if (FAILED(result) || !version.valid()) return std::nullopt;
  return std::wstring(version.get());
}

HRESULT WebViewLoader::create_environment(const std::wstring& user_data_folder,
                                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const {
  auto create = export_of<decltype(&CreateCoreWebView2EnvironmentWithOptions)>(
      module_, "CreateCoreWebView2EnvironmentWithOptions");
  if (!create) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  return create(nullptr, user_data_folder.c_str(), nullptr, handler);
}

std::expected<WebViewLoader, std::string> prepare_webview_loader() {
  auto file = put_loader_in_place(local_app_dir());
  if (!file) return std::unexpected(file.error());
  // A file that cannot be loaded has no version function: the runtime check then fails.
  return WebViewLoader(LoadLibraryExW(file->c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

}  // namespace pelsor
