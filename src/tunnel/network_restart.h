// Replaces the tunnel's ssh when this PC's network changed or it woke up from sleep: such an ssh
// may sit on a dead path until its keep-alives give up (about 90 s). Events come in bursts (an
// interface brings several addresses and a route), so the restart waits until they have settled.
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
  // The reason for tunnel.log once the quiet time since the last event has passed; the restart is
  // then no longer pending.
  std::optional<std::string> take_due(Clock::time_point now);

 private:
  Clock::duration quiet_;
  std::optional<Clock::time_point> due_;
  bool woke_ = false;  // a wake-up among the pending events
};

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
