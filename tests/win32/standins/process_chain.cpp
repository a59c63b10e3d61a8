// A test helper, not a stand-in for anything: "pelsor-test-chain <folder> <n>" writes its own
// process id into <folder>\<n>.pid (whole, through a rename, so a reader never sees half of it),
// starts "pelsor-test-chain <folder> <n-1>" while n > 1, and then sleeps until it is killed. So a
// test gets n generations of real processes.
#include <fstream>
#include <string>

#include "platform/process.h"
#include "platform/win32/win.h"
#include "standin.h"
#include "util/path.h"

int main() {
  const auto args = pelsor::standin::arguments();
  if (args.size() != 2) return 2;
  const auto folder = pelsor::path_from_utf8(args[0]);
  {
    std::ofstream out(folder / (args[1] + ".tmp"), std::ios::binary);
    out << pelsor::platform::current_pid();
  }
  if (!::MoveFileW((folder / (args[1] + ".tmp")).c_str(), (folder / (args[1] + ".pid")).c_str())) return 5;
  const int left = std::stoi(args[1]);
  if (left > 1) {
    auto self = pelsor::platform::current_exe_path();
    if (!self) return 3;
    std::wstring line =
        pelsor::platform::command_line({pelsor::path_to_utf8(*self), args[0], std::to_string(left - 1)});
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                          &started))
      return 4;
    const pelsor::platform::Handle thread(started.hThread), process(started.hProcess);
  }
  ::Sleep(INFINITE);
  return 0;
}
