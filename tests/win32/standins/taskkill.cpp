// Stand-in for taskkill.exe, whose /T Wine does not have. Records how it was started, then does
// what "taskkill /PID n /T /F" does on Windows: ends the process and every descendant it has
// now, exit code 0; 128 with Windows' message when the process is not there.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/process_list.h"
#include "platform/win32/win.h"
#include "standin.h"

namespace {

using pelsor::platform::Handle;

// Children before their parents, so none is left to start another.
std::vector<std::uint32_t> tree_of(std::uint32_t root) {
  const auto processes = pelsor::platform::list_processes();
  std::vector<std::uint32_t> order{root};
  for (size_t i = 0; i < order.size(); ++i)
    for (const auto& process : processes)
      if (process.parent_pid == order[i] && process.pid != order[i]) order.push_back(process.pid);
  return {order.rbegin(), order.rend()};
}

bool terminate(std::uint32_t pid) {
  Handle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
  if (!process.valid() || !::TerminateProcess(process.get(), 1)) return false;
  ::WaitForSingleObject(process.get(), INFINITE);
  return true;
}

}  // namespace

int main() {
  pelsor::standin::record_command_line();
  const auto args = pelsor::standin::arguments();
  std::string pid_text;
  bool tree = false, force = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "/PID" && i + 1 < args.size())
      pid_text = args[++i];
    else if (args[i] == "/T")
      tree = true;
    else if (args[i] == "/F")
      force = true;
  }
  if (pid_text.empty() || !force) {
    std::fputs("ERROR: Invalid syntax.\n", stderr);
    return 1;
  }
  const auto root = static_cast<std::uint32_t>(std::stoul(pid_text));
  bool root_ended = false;
  for (std::uint32_t pid : tree ? tree_of(root) : std::vector<std::uint32_t>{root})
    if (terminate(pid) && pid == root) root_ended = true;
  if (!root_ended) {
    std::fprintf(stderr, "ERROR: The process \"%s\" not found.\n", pid_text.c_str());
    return 128;
  }
  std::printf("SUCCESS: The process with PID %s has been terminated.\n", pid_text.c_str());
  return 0;
}
