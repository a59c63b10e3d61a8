// The vendor's WebView2Loader.dll, carried inside the program (carried_loader.cpp): put into the
// local application folder at start-up, loaded from exactly there, and its exported functions
// answer the version query and create the environment. The file in that folder is only ever the
// one the program carries: anyone who can write the folder could otherwise have the manager load a
// library of theirs for good.
#include <windows.h>
#include <objbase.h>

#include <cwchar>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/win32/webview2/environment_options.h"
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

// A file holding exactly the carried loader's bytes; a size alone would keep a damaged or planted
// file of the same size.
bool holds_carried_loader(const fs::path& file) {
  auto text = platform::read_file(file);
  return text && *text == carried_loader();
}

// The loader file in `dir`: kept when it holds the carried loader, else replaced whole (a flushed
// temporary file renamed over it, so a crash never leaves half a library). On failure the error
// box's text, naming the folder or the loader file.
std::expected<fs::path, std::string> put_loader_in_place(const fs::path& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return std::unexpected(failure(dir, platform::os_error(error)));
  const fs::path file = dir / L"WebView2Loader.dll";
  if (holds_carried_loader(file)) return file;
  if (auto written = platform::replace_file(file, carried_loader()); !written)
    return std::unexpected(failure(file, written.error()));
  return file;
}

// The WEBVIEW2_* variables of this process's environment, by name. The loader and the runtime take
// them over the application's own options (a debugging port in WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS
// would let every local user drive the page, and with it every command), so the manager removes
// them from its environment before the loader is loaded; the programs it starts inherit none.
struct EnvironmentBlockCloser {
  static bool valid(const wchar_t* block) { return block != nullptr; }
  static void close(wchar_t* block) { FreeEnvironmentStringsW(block); }
};

std::vector<std::wstring> webview_variables() {
  std::vector<std::wstring> names;
  const platform::win32::Owned<wchar_t*, EnvironmentBlockCloser> block(GetEnvironmentStringsW());
  if (!block.valid()) return names;
  constexpr std::wstring_view kPrefix = L"WEBVIEW2_";
  for (const wchar_t* entry = block.get(); *entry; entry += std::wcslen(entry) + 1) {
    const std::wstring_view text(entry);
    const std::size_t equals = text.find(L'=', 1);  // "=C:=C:\" entries start with their own '='
    if (equals == std::wstring_view::npos || equals < kPrefix.size()) continue;
    if (CompareStringOrdinal(entry, static_cast<int>(kPrefix.size()), kPrefix.data(), static_cast<int>(kPrefix.size()),
                             TRUE) == CSTR_EQUAL)
      names.emplace_back(text.substr(0, equals));
  }
  return names;
}

void clear_webview_variables() {
  for (const std::wstring& name : webview_variables()) SetEnvironmentVariableW(name.c_str(), nullptr);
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
  const auto options = wv2::environment_options();
  return create(nullptr, user_data_folder.c_str(), options.get(), handler);
}

std::expected<WebViewLoader, std::string> prepare_webview_loader() {
  clear_webview_variables();
  auto file = put_loader_in_place(local_app_dir());
  if (!file) return std::unexpected(file.error());
  // By its full path; what it needs in turn comes from its own folder and System32 only, never
  // from the current folder or PATH.
  HMODULE module =
      LoadLibraryExW(file->c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module)
    return std::unexpected("WebView2 로더를 불러오지 못했습니다.\n" + path_to_utf8(*file) + ": " +
                           platform::last_os_error().text);
  return WebViewLoader(module);
}

}  // namespace pelsor
