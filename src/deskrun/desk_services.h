// Starting the desktop services for the manager's run (pelsor-cmd starts none).
#pragma once

#include <string>
#include <thread>

namespace pelsor {

// Appends a line to deskrun.log, the log of the manager's local sockets.
void deskrun_log(const std::string& line);

// Starts the desktop run pipe on its own thread, logging to deskrun.log. The dialog guard needs a
// window source, which only the Windows layer provides; there it is started beside the pipe.
// Destroying the returned thread stops the pipe: its socket file is removed and the status says
// it is no longer ready.
[[nodiscard]] std::jthread start_desk_services();

}  // namespace pelsor
