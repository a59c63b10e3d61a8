// The manager without window, tray or web view: for a PC without a desktop session.
#pragma once

namespace pelsor {

// Runs the settings, the tunnel, the desktop run socket and the control socket until SIGTERM or
// SIGINT, then stops them (the tunnel's ssh ends, the socket files go) and returns 0. Returns 1
// when another manager of this user runs, after saying which one on standard error.
int run_headless();

}  // namespace pelsor
