// The settings manager's start-up and its event loop on the GTK main thread.
// Needs: libgtk-3-dev, libwebkit2gtk-4.1-dev, libayatana-appindicator3-dev.
#pragma once

namespace pelsor {

// Runs the settings manager and returns its exit code: 0 when it ends normally, also for a
// second start that handed over to the first and for a start-up that ended with an error box.
int run_manager(int argc, char** argv);

}  // namespace pelsor
