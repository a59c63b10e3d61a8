// Serving a local socket: every connection on a thread of its own, so one slow or silent client
// never holds up another, and only this user's processes (and the administrator's) are served.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>

#include "platform/local_ipc.h"

namespace pelsor::platform {

// How many connections are served at once; a client beyond them gets the busy reply. Enough for
// every program of one user at once, few enough that a flood costs a bounded number of threads.
inline constexpr int kMaxConnections = 32;

struct LocalServerHooks {
  // Receives a line for the service's log (a refused peer, a failed accept and its end).
  std::function<void(const std::string&)> log;
  // Serves one connection of this user; called on the connection's own thread.
  std::function<void(LocalSocket)> serve;
  // How long the connection may take to bring its request, in all and from the moment it is
  // taken: a client that trickles a byte now and then is given up then all the same. A server that
  // works on the request for long gives its reply a new deadline (set_deadline).
  std::chrono::milliseconds receive_deadline{5000};
  // Sent to a client of this user that comes while kMaxConnections are being served, before it is
  // closed unserved; empty: closed without a word.
  std::string busy_reply;
};

// Accepts connections until a stop is requested, then waits for the connections still being
// served. A peer of another user is closed unanswered with the log line "거부: 다른 사용자의
// 연결이다 (uid N)". A failed accept (no descriptor or memory left, no next pipe instance) ends
// nothing: it is logged once, waited out for a moment longer each time and tried again, so the
// socket stays while the program runs.
void serve_local_connections(const LocalSocket& listener, const LocalServerHooks& hooks, const std::stop_token& stop);

// The first line of what the peer sends, with its line end: read until a line end arrives, the
// peer stops sending or the connection's deadline passes, or more than `limit` bytes have come in
// (then those bytes, cut nowhere in particular).
std::string receive_line(const LocalSocket& connection, std::size_t limit);

// Waits for the length of time, or less when a stop is requested meanwhile.
void wait_unless_stopped(std::chrono::milliseconds length, const std::stop_token& stop);

}  // namespace pelsor::platform
