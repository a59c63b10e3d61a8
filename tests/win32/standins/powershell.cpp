// Stand-in for powershell.exe (Wine's is an empty stub): records how it was started, and each
// WEBVIEW2_* variable it inherited as a line "env NAME=value", and ends with success, running
// nothing.
#include <windows.h>

#include <fstream>

#include "platform/env.h"
#include "platform/win32/win.h"
#include "standin.h"
#include "util/path.h"

namespace {

void record_webview_variables() {
  auto log = pelsor::platform::env_var("PELSOR_STANDIN_LOG");
  if (!log || log->empty()) return;
  std::ofstream out(pelsor::path_from_utf8(*log), std::ios::binary | std::ios::app);
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; entry && *entry; entry += wcslen(entry) + 1)
    if (_wcsnicmp(entry, L"WEBVIEW2_", 9) == 0) out << "env " << pelsor::platform::from_wide(entry) << '\n';
  if (block) FreeEnvironmentStringsW(block);
}

}  // namespace

int main() {
  pelsor::standin::record_command_line();
  record_webview_variables();
  return 0;
}
