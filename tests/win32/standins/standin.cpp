#include "standin.h"

#include <fstream>

#include "platform/env.h"
#include "platform/win32/win.h"
#include "util/path.h"

namespace pelsor::standin {

void record_command_line() {
  auto log = platform::env_var("PELSOR_STANDIN_LOG");
  if (!log || log->empty()) return;
  std::ofstream out(path_from_utf8(*log), std::ios::binary | std::ios::app);
  out << platform::from_wide(::GetCommandLineW()) << '\n';
}

std::vector<std::string> arguments() { return platform::program_arguments(0, nullptr); }

}  // namespace pelsor::standin
