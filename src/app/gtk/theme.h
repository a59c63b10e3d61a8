// Dark or light, as the desktop's colour scheme says.
// Needs: libgtk-3-dev (GIO for the settings portal).
#pragma once

#include <functional>

namespace pelsor {

// Calls back on the main thread with the current scheme at once, and again whenever the desktop
// changes it. The scheme comes from the desktop settings portal (org.freedesktop.appearance
// color-scheme); without a portal, from the GTK theme's name.
void watch_color_scheme(std::function<void(bool dark)> changed);

}  // namespace pelsor
