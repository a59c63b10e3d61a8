// The system's file-open dialog for pick.file and pick.folder. Needs: ole32, shell32.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "app/bridge.h"

namespace pelsor {

// Opens the dialog modal to the owner window and waits for the user: the chosen path, or nothing
// when the user cancels or a dialog call fails.
std::optional<std::string> pick_path(HWND owner, const PickRequest& request);

}  // namespace pelsor
