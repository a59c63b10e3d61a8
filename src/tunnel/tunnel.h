// The reverse SSH tunnel: one ssh that listens on the tunnel host's loopback port and forwards
// to this PC's loopback port, restarted by a supervisor thread after every exit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/network_watch.h"
#include "platform/system.h"
#include "proc/ssh_options.h"
#include "store/behavior_file.h"

namespace pelsor {

namespace platform {
class ChildProcess;
}

struct TunnelConfig {
  std::string host;
  std::string user;
  std::string identity;
  std::uint16_t port = kDefaultSshPort;
  std::uint16_t remote_port = kDefaultTunnelRemotePort;
  std::uint16_t local_port = kDefaultTunnelLocalPort;
  bool accept_new = false;
  bool operator==(const TunnelConfig&) const = default;
};

// How often ssh probes the server over the encrypted channel, and after how many unanswered
// probes it gives up on a path that has gone silent.
struct TunnelKeepAlive {
  int interval_seconds = 30;
  int count_max = 3;
};

struct TunnelState;

// Where the running ssh's packets go: the server's address, and the route this PC took to it
// when ssh started (nothing when there was none).
struct TunnelPath {
  std::string server;
  std::optional<platform::RoutePath> route;
  bool operator==(const TunnelPath&) const = default;
};

// The system's route lookup and own-address check; tests hand in their own.
struct RouteSource {
  std::function<std::expected<platform::RoutePath, platform::OsError>(const std::string&)> route_to =
      platform::route_to;
  std::function<bool(const std::string&)> is_own_address = platform::is_own_address;
  std::function<std::expected<std::string, platform::OsError>(const std::string&)> first_address =
      platform::first_address;
};

// Starts a supervisor for a configuration and generation. The manager starts a thread; pelsor-cmd
// hands in nothing, so that it records the settings without running ssh.
using TunnelLauncher = std::function<void(std::shared_ptr<TunnelState>, TunnelConfig, std::uint64_t)>;

// One per program, under its own lock, always taken after the AppState lock.
struct TunnelState {
  std::mutex mutex;
  std::shared_ptr<platform::ChildProcess> ssh_process;
  std::string status_word;  // "연결 중", "다시 연결 대기", or empty while off
  std::string last_error;
  std::optional<TunnelConfig> active_config;
  std::optional<std::chrono::steady_clock::time_point> ssh_started;
  // Bumped at every change of active_config; a supervisor works only while it still matches.
  std::uint64_t generation = 0;

  // Set by restart_tunnel_now: the supervisor starts the next ssh without waiting out its back-off.
  bool restart_requested = false;

  // Signalled at every change of generation and at every restart request, so a supervisor waiting
  // out its back-off stops at once.
  std::condition_variable changed;

  TunnelLauncher launch;
  std::chrono::milliseconds backoff{15000};
  // Tests make ssh notice a silent path sooner.
  TunnelKeepAlive keep_alive;
  // When the supervisor last tried to take back a forward the server still held (at most once a
  // minute, by `clock`).
  std::optional<std::chrono::steady_clock::time_point> last_takeover;
  // The path of the running ssh, set when it starts; a network change restarts it only when this
  // path changed.
  std::optional<TunnelPath> path;
  RouteSource routes;
  // Why the tunnel is down, in one Korean sentence with what the user can do; empty while it is
  // off or before its first failure.
  std::string cause;
  // This PC's machine id: the sessions the tunnel proved its own are kept under it. Tests give two
  // managers sharing one home different ids.
  std::string machine_id = platform::machine_id();
  // The clock of ssh_started and of the status shown on the page; tests move it forward.
  std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
};

// The real launcher: a detached supervisor thread per configuration.
TunnelLauncher supervisor_thread_launcher();

// "<user>@<host>:<port>", how the log and the page name the tunnel's server.
std::string tunnel_login(const TunnelConfig& config);

// "-R 127.0.0.1:<remote>:127.0.0.1:<local>"
std::string forward_spec(const TunnelConfig& config);

// What the tunnel's ssh runs on the server: the command that names its session over the
// tunnel's own connection (tunnel_session_command), or nothing (-N) where the server does not run
// that command.
enum class TunnelCommand : std::uint8_t { session_line, none };

// The ssh arguments of the tunnel.
std::vector<std::string> tunnel_ssh_args(const TunnelConfig& config, const TunnelKeepAlive& keep_alive = {},
                                         TunnelCommand command = TunnelCommand::session_line);

// The options every ssh of the tunnel logs in with, up to the destination: batch mode, the
// connect time-out, the keep-alive, no connection sharing (a ControlMaster of the user's ssh
// configuration would carry our ssh over another connection, or another ssh over ours), the host
// key policy and the identity.
void append_tunnel_login_options(std::vector<std::string>& args, const TunnelConfig& config,
                                 const TunnelKeepAlive& keep_alive);

// "-p <port> <user>@<host>", which ends the options of an ssh command line.
std::vector<std::string> tunnel_destination(const TunnelConfig& config);

// Switches the tunnel to the configuration; nothing stops it. Restarts nothing when the same
// configuration is already running or waiting to reconnect.
void configure_tunnel(const std::shared_ptr<TunnelState>& tunnel, const std::optional<TunnelConfig>& config);

// Replaces the running ssh now (the network changed, the PC woke up, the user asked): ends it and
// starts the next one without the back-off; one that waits to reconnect starts at once. Nothing
// while the tunnel is off. `reason` is written to tunnel.log.
void restart_tunnel_now(const std::shared_ptr<TunnelState>& tunnel, std::string_view reason);

// The supervisor loop: clean up leftovers, run ssh, wait for its exit, back off, again, for as
// long as the generation is current.
void run_supervisor(const std::shared_ptr<TunnelState>& tunnel, const TunnelConfig& config, std::uint64_t generation);

// The state word shown on the page for a tunnel that has a configuration.
std::string tunnel_state_text(const std::optional<std::chrono::steady_clock::duration>& running_for,
                              const std::string& status_word);

// The process ids of ssh clients left with this forward by another program (an earlier run of
// the manager): named ssh, holding the same "-R" forward in their arguments, not our children.
std::vector<std::uint32_t> leftover_tunnel_pids(const TunnelConfig& config, std::uint32_t own_pid);

}  // namespace pelsor
