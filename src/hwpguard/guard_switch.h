// The dialog guard's on/off switch: set at start-up from the behaviour settings and by
// behavior.set, read by the guard thread once per cycle without a lock.
#pragma once

#include <atomic>

namespace pelsor {

// On (true) until start-up reads the user's setting.
std::atomic<bool>& hwp_guard_switch();

}  // namespace pelsor
