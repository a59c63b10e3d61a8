#include "platform/network_watch.h"

namespace pelsor::platform {

namespace {

// Longer than any stall of a busy PC, shorter than any real sleep.
constexpr std::chrono::seconds kSleepGap{3};

}  // namespace

bool slept_between(const SleepClocks& before, const SleepClocks& after) {
  return (after.boot - before.boot) - (after.awake - before.awake) > kSleepGap;
}

}  // namespace pelsor::platform
