// Watching for the moments when a running tunnel ssh may sit on a dead path: this PC's addresses
// or routes changed, or the PC woke up from sleep; and the route to one address, so that a
// change can be told to matter to the tunnel or not.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/error.h"

namespace pelsor::platform {

enum class NetworkEvent : std::uint8_t {
  changed,  // an address or a route appeared, went or changed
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

// The way this PC would send a packet to one address now: from which of its addresses, out of
// which interface, through which gateway (empty: the address is on the interface's own link).
// Addresses are in their numeric text form.
struct RoutePath {
  std::string source;
  std::uint32_t interface_index = 0;
  std::string gateway;
  bool operator==(const RoutePath&) const = default;
};

// The route to a numeric IPv4 or IPv6 address, as the system would choose it now (netlink's
// RTM_GETROUTE; GetBestRoute2 on Windows). An error when there is none.
[[nodiscard]] std::expected<RoutePath, OsError> route_to(const std::string& address);

// Whether the numeric address is still one of this PC's own.
bool is_own_address(const std::string& address);

// The first address the name stands for, in numeric form, as ssh would try it first; a numeric
// address is returned as it is.
[[nodiscard]] std::expected<std::string, OsError> first_address(const std::string& host);

// Readings of the clock that stops while the PC sleeps and of the one that does not.
struct SleepClocks {
  std::chrono::nanoseconds awake{};  // CLOCK_MONOTONIC
  std::chrono::nanoseconds boot{};   // CLOCK_BOOTTIME
};

// True when the PC slept between two readings: the boot clock went further than the awake clock
// by more than a few seconds (a short stall of this process is not a sleep).
bool slept_between(const SleepClocks& before, const SleepClocks& after);

}  // namespace pelsor::platform
