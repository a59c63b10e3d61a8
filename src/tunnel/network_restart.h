// Replaces the tunnel's ssh when its own path to the server changed or the PC woke up from sleep:
// such an ssh may sit on a dead path until its keep-alives give up (about 90 s). Any change of
// this PC's addresses or routes is only a reason to look: an address appearing elsewhere (a
// container bridge, a VPN, a rotating IPv6 address) leaves a healthy tunnel alone. Events come in
// bursts (an interface brings several addresses and a route), so the look waits until they have
// settled.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/network_watch.h"
#include "tunnel/tunnel.h"

namespace pelsor {

// The quiet time after the last event before the ssh is replaced.
inline constexpr std::chrono::seconds kNetworkQuiet{2};

// Collects the events and says when the restart is due and why; no clock of its own.
class RestartDebounce {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RestartDebounce(Clock::duration quiet) : quiet_(quiet) {}

  void note(platform::NetworkEvent event, Clock::time_point now);
  // When the pending restart is due; nothing while none is pending.
  std::optional<Clock::time_point> due() const { return due_; }
  // Once the quiet time since the last event has passed, what happened: a wake-up when there was
  // one among the events, else a change. The restart is then no longer pending.
  std::optional<platform::NetworkEvent> take_due(Clock::time_point now);

 private:
  Clock::duration quiet_;
  std::optional<Clock::time_point> due_;
  bool woke_ = false;  // a wake-up among the pending events
};

// Why the tunnel's ssh must be replaced after a network change, or nothing when its path to the
// server is the same: the route to the server's address now has another source address,
// interface or gateway, there is none any more, or the source address is gone from this PC. A
// tunnel waiting to reconnect starts at once (nothing is dropped); one whose path is unknown is
// left alone.
std::optional<std::string> tunnel_path_change(TunnelState& tunnel);

// The path of the tunnel's running ssh; nothing while none runs or its path is unknown.
std::optional<TunnelPath> running_path(TunnelState& tunnel);

// "192.0.2.5, 인터페이스 3, 게이트웨이 192.0.2.1": a route as the log shows it.
std::string route_text(const std::optional<platform::RoutePath>& route);

// Starts the system's network watch for a handler.
using NetworkWatcher =
    std::function<std::expected<platform::NetworkWatchHandle, platform::OsError>(platform::NetworkHandler)>;

class NetworkRestart {
 public:
  // Watches through `watch` and restarts the tunnel's ssh `quiet` after the last event. When the
  // watch cannot start, tunnel.log says so and only reported events count.
  NetworkRestart(std::shared_ptr<TunnelState> tunnel, const NetworkWatcher& watch = platform::watch_network,
                 RestartDebounce::Clock::duration quiet = kNetworkQuiet);
  ~NetworkRestart();  // stops the watch, then the waiting thread
  NetworkRestart(const NetworkRestart&) = delete;
  NetworkRestart& operator=(const NetworkRestart&) = delete;

  // An event from any thread; also how Windows' message window reports a wake-up.
  void report(platform::NetworkEvent event);

 private:
  void run();

  std::shared_ptr<TunnelState> tunnel_;
  std::mutex mutex_;
  std::condition_variable wake_;
  RestartDebounce debounce_;
  bool stopping_ = false;
  std::thread thread_;
  platform::NetworkWatchHandle watch_;
};

}  // namespace pelsor
