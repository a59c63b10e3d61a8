// Starting the desktop services for the manager's whole run (pelsor-cmd starts none).
#pragma once

namespace pelsor {

// Starts the desktop run pipe on its own thread, logging to deskrun.log. The dialog guard needs a
// window source, which only the Windows layer provides; there it is started beside the pipe.
void start_desk_services();

}  // namespace pelsor
