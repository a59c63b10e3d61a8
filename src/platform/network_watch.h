// Watching for the moments when a running tunnel ssh may sit on a dead path: this PC's addresses
// or default route changed, or the PC woke up from sleep.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

#include "platform/error.h"

namespace pelsor::platform {

enum class NetworkEvent : std::uint8_t {
  changed,  // an address or a default route appeared, went or changed
  resumed,  // the PC woke up from sleep
};

using NetworkHandler = std::function<void(NetworkEvent)>;

struct NetworkWatch;  // the system's sources: a netlink socket and its thread, or Windows' callbacks
struct NetworkWatchStop {
  void operator()(NetworkWatch* watch) const;  // stops the sources; no call of the handler follows
};
using NetworkWatchHandle = std::unique_ptr<NetworkWatch, NetworkWatchStop>;

// Starts watching. The handler is called on a thread of the watch, never with a lock of ours held.
// On Windows a wake-up arrives as WM_POWERBROADCAST in the manager's message window, whose handler
// reports it itself.
[[nodiscard]] std::expected<NetworkWatchHandle, OsError> watch_network(NetworkHandler handler);

// Readings of the clock that stops while the PC sleeps and of the one that does not.
struct SleepClocks {
  std::chrono::nanoseconds awake{};  // CLOCK_MONOTONIC
  std::chrono::nanoseconds boot{};   // CLOCK_BOOTTIME
};

// True when the PC slept between two readings: the boot clock went further than the awake clock
// by more than a few seconds (a short stall of this process is not a sleep).
bool slept_between(const SleepClocks& before, const SleepClocks& after);

}  // namespace pelsor::platform
