#include "hwpguard/guard_switch.h"

namespace pelsor {

std::atomic<bool>& hwp_guard_switch() {
  static std::atomic<bool> on{true};
  return on;
}

}  // namespace pelsor
