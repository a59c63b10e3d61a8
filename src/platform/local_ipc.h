// A local stream socket that only this user's processes can reach: the server side.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pelsor::platform {

// One socket; closed when the object goes.
class LocalSocket {
 public:
  LocalSocket() = default;
  explicit LocalSocket(int fd) : fd_(fd) {}
  LocalSocket(LocalSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  LocalSocket& operator=(LocalSocket&& other) noexcept;
  LocalSocket(const LocalSocket&) = delete;
  LocalSocket& operator=(const LocalSocket&) = delete;
  ~LocalSocket();

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Listens at the path with mode 0600. A socket file left behind by a process that ended is
// replaced; one that a live server still answers is left alone (EADDRINUSE). Errors are errno.
[[nodiscard]] std::expected<LocalSocket, int> listen_local(const std::filesystem::path& path);

// Waits for the next connection. Errors are errno; EINVAL after wake_listener.
[[nodiscard]] std::expected<LocalSocket, int> accept_local(const LocalSocket& listener);

// Connects to the server listening at the path. Errors are errno: ENOENT when there is no socket
// file, ECONNREFUSED when nobody listens at it any more.
[[nodiscard]] std::expected<LocalSocket, int> connect_local(const std::filesystem::path& path);

// Limits how long each later receive_some may wait; one that waits longer fails with ETIMEDOUT.
bool set_receive_timeout(const LocalSocket& connection, std::chrono::milliseconds limit);

// Makes a thread blocked in accept_local on this listener return.
void wake_listener(const LocalSocket& listener);

// The user id of the process at the other end, as it was when it connected.
std::optional<std::uint32_t> peer_uid(const LocalSocket& connection);

// Reads what has arrived, at most max_bytes; waits for at least one byte. Empty at the end of the
// stream. Errors are errno (ETIMEDOUT after the receive timeout).
[[nodiscard]] std::expected<std::string, int> receive_some(const LocalSocket& connection, std::size_t max_bytes);

// Sends the bytes in one write. A peer that has gone away is not an error worth a signal.
bool send_once(const LocalSocket& connection, std::string_view bytes);

}  // namespace pelsor::platform
