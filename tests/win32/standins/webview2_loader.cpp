// Stand-in for the vendor's WebView2Loader.dll, for the tests of a manager built to carry a loader
// (PelsorManager-standin-loader.exe carries this file instead of the vendor's). It has the two
// functions the manager calls, and each appends its name and the path of this DLL ("version …",
// "environment …") to the file that PELSOR_TEST_LOADER_LOG names. The version query answers with
// PELSOR_TEST_LOADER_VERSION when that is set and "not found" otherwise, as the vendor's loader
// does where no runtime is installed. Creating an environment always fails: no runtime is behind it.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

HMODULE g_self = nullptr;

std::wstring variable(const wchar_t* name) {
  wchar_t value[1024] = {};
  const DWORD length = GetEnvironmentVariableW(name, value, 1024);
  return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

void log_call(const wchar_t* what) {
  const std::wstring log = variable(L"PELSOR_TEST_LOADER_LOG");
  if (log.empty()) return;
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(g_self, self, MAX_PATH);
  const std::wstring line = std::wstring(what) + L" " + self + L"\n";
  std::string utf8(line.size() * 3, '\0');
  utf8.resize(WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), utf8.data(),
                                  static_cast<int>(utf8.size()), nullptr, nullptr));
  if (FILE* out = _wfopen(log.c_str(), L"ab")) {
    std::fwrite(utf8.data(), 1, utf8.size(), out);
    std::fclose(out);
  }
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_self = instance;
  return TRUE;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR,
                                                                                                     LPWSTR* version) {
  log_call(L"version");
  *version = nullptr;
  const std::wstring answer = variable(L"PELSOR_TEST_LOADER_VERSION");
  if (answer.empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  const std::size_t bytes = (answer.size() + 1) * sizeof(wchar_t);
  *version = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*version) return E_OUTOFMEMORY;
  std::memcpy(*version, answer.c_str(), bytes);
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(PCWSTR, PCWSTR,
                                                                                                 IUnknown*, IUnknown*) {
  log_call(L"environment");
  return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}
