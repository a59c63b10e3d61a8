// The settings manager with its window, one entry for both systems: each front end's shell.cpp
// (app/gtk/ on Linux, app/win32/ on Windows) defines it around the desktop core.
#pragma once

namespace pelsor {

// Runs the settings manager and returns its exit code: 0 when it ends normally, also for a second
// start that handed over to the first and for a start-up that ended with an error box. The Windows
// front end ends the process itself with 0 instead of returning, once its loop has ended or
// start-up has failed: its background threads are still running.
int run_manager(int argc, char** argv);

}  // namespace pelsor
