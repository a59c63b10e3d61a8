// The native file and folder dialogs of pick.file and pick.folder.
// Needs: libgtk-3-dev.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include "app/bridge.h"

namespace pelsor {

// Opens the dialog modal to the window without waiting for it; done gets the chosen path, or
// nothing when the user cancels.
void open_pick_dialog(GtkWindow* parent, const PickRequest& request,
                      std::function<void(std::optional<std::string>)> done);

}  // namespace pelsor
