// Serving a local socket: every connection on a thread of its own, so one slow or silent client
// never holds up another, and only this user's processes (and the administrator's) are served.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/local_ipc.h"

namespace pelsor::platform {

struct LocalServerHooks {
  // Receives a line for the service's log (a refused peer).
  std::function<void(const std::string&)> log;
  // Serves one connection of this user; called on the connection's own thread.
  std::function<void(LocalSocket)> serve;
  // How long one receive may wait before the connection is given up.
  std::chrono::milliseconds receive_deadline{5000};
};

// Accepts connections until a stop is requested or accepting fails, then waits for the
// connections still being served. A peer of another user is closed unanswered with the log line
// "거부: 다른 사용자의 연결이다 (uid N)". Returns nothing after a stop, else the failure.
std::optional<LocalError> serve_local_connections(const LocalSocket& listener, const LocalServerHooks& hooks,
                                                  const std::stop_token& stop);

// The first line of what the peer sends, with its line end: read until a line end arrives, the
// peer stops sending or its receive deadline passes, or more than `limit` bytes have come in
// (then those bytes, cut nowhere in particular).
std::string receive_line(const LocalSocket& connection, std::size_t limit);

}  // namespace pelsor::platform
