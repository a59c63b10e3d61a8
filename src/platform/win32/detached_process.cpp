#include "platform/detached_process.h"

#include "platform/win32/win.h"

namespace pelsor::platform {

// No console window; the standard handles are inherited as they are; the process and thread
// handles are closed at once, so nothing waits for the program.
std::expected<void, OsError> start_detached(const std::vector<std::string>& args) {
  if (args.empty()) return std::unexpected(os_error(ERROR_INVALID_PARAMETER));
  std::wstring line = command_line(args);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &started))
    return std::unexpected(last_os_error());
  const Handle thread(started.hThread), process(started.hProcess);
  return {};
}

}  // namespace pelsor::platform
