#include "standin.h"

#include <fstream>

#include "platform/env.h"
#include "platform/win32/win.h"
#include "util/path.h"

// After windows.h, which it builds on.
#include <shellapi.h>

namespace pelsor::standin {

void record_command_line() {
  auto log = platform::env_var("PELSOR_STANDIN_LOG");
  if (!log || log->empty()) return;
  std::ofstream out(path_from_utf8(*log), std::ios::binary | std::ios::app);
  out << platform::from_wide(::GetCommandLineW()) << '\n';
}

std::vector<std::string> arguments() {
  int count = 0;
  wchar_t** parts = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 1; parts && i < count; ++i) out.push_back(platform::from_wide(parts[i]));
  if (parts) ::LocalFree(parts);
  return out;
}

}  // namespace pelsor::standin
