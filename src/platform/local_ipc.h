// A local stream socket that only this user's processes can reach: the server side.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"

namespace pelsor::platform {

// One socket; closed when the object goes.
class LocalSocket {
 public:
  struct Native;  // the system's socket or pipe
  explicit LocalSocket(std::unique_ptr<Native> native);
  LocalSocket(LocalSocket&& other) noexcept;
  LocalSocket& operator=(LocalSocket&& other) noexcept;
  ~LocalSocket();

  Native& native() const { return *native_; }

 private:
  std::unique_ptr<Native> native_;
};

// What failed while setting up or serving a local socket: its access rule (a Windows pipe's
// security descriptor), making the socket or the next pipe instance, or waiting for a client.
enum class LocalStep : std::uint8_t { access_rule, create, wait };

struct LocalError : OsError {
  LocalStep step = LocalStep::create;
  LocalError(OsError error = {}, LocalStep failed = LocalStep::create) : OsError(std::move(error)), step(failed) {}
};

// Listens at the path, reachable by this user only. A socket file left behind by a process that
// ended is replaced; one that a live server still answers is left alone (EADDRINUSE).
[[nodiscard]] std::expected<LocalSocket, LocalError> listen_local(const std::filesystem::path& path);

// Waits for the next connection. Fails (EINVAL) after wake_listener. On Windows the next pipe
// instance is made as a client connects; when that fails, the following call reports it (step
// create) before it tries again.
[[nodiscard]] std::expected<LocalSocket, LocalError> accept_local(const LocalSocket& listener);

// Why connect_local failed. `other_user`: the path is served by a process of another user, or
// refuses this user outright; nothing was sent to it. Only a Windows pipe can be that: anyone may
// take a pipe's name first, while our socket lives in a folder only we can enter.
struct ConnectError : OsError {
  bool other_user = false;
  ConnectError(OsError error = {}, bool foreign = false) : OsError(std::move(error)), other_user(foreign) {}
};

// Connects to the server listening at the path. Fails when there is no socket (ENOENT) or nobody
// listens at it any more (ECONNREFUSED). On Windows the pipe is opened for identification only (the
// server cannot act as us), and given up unless its server process runs as this user.
[[nodiscard]] std::expected<LocalSocket, ConnectError> connect_local(const std::filesystem::path& path);

// Gives this connection's later receive_some and send_once calls `limit` from now, all together:
// once it has passed, each fails (ETIMEDOUT) instead of waiting, however the peer trickles its
// bytes. On Windows the server's end also waits no longer for its client to go when it closes.
bool set_deadline(const LocalSocket& connection, std::chrono::milliseconds limit);

// Makes a thread blocked in accept_local on this listener return.
void wake_listener(const LocalSocket& listener);

// Whether this process can name the user it runs as, which a server that lets only that user in
// needs: always on Linux (the uid); on Windows reading the token's user (its SID) may fail.
bool own_user_known();

// Whether the process at the other end, as it was when it connected, runs as this user or as the
// system's administrator; `who` names it for the log when it does not ("uid 1001").
struct PeerCheck {
  bool trusted = false;
  std::string who;
};
PeerCheck check_peer(const LocalSocket& connection);

// Reads what has arrived, at most max_bytes; waits for at least one byte. Empty at the end of the
// stream. Fails also when the deadline has passed.
[[nodiscard]] std::expected<std::string, OsError> receive_some(const LocalSocket& connection, std::size_t max_bytes);

// Sends all the bytes, waiting for the peer to take them until the deadline, if one is set. A
// peer that has gone away is not an error worth a signal.
bool send_once(const LocalSocket& connection, std::string_view bytes);

}  // namespace pelsor::platform
