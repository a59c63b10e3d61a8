// The two behaviour settings the shell itself acts on, as the command service reports them.
#pragma once

#include "command/app_state.h"

namespace pelsor {

struct BehaviorFlags {
  bool stealth = false;
  bool autostart = false;
};

// From behavior.get; a missing member or a failed call reads as false.
BehaviorFlags behavior_flags(AppState& state);

}  // namespace pelsor
