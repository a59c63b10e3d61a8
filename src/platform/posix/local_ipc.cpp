#include "platform/local_ipc.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

#include "platform/posix/unique_fd.h"

namespace pelsor::platform {

namespace fs = std::filesystem;

struct LocalSocket::Native {
  UniqueFd fd;
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

LocalSocket::LocalSocket(std::unique_ptr<Native> native) : native_(std::move(native)) {}
LocalSocket::LocalSocket(LocalSocket&& other) noexcept = default;
LocalSocket& LocalSocket::operator=(LocalSocket&& other) noexcept = default;
LocalSocket::~LocalSocket() = default;

namespace {

LocalSocket socket_of(int fd) { return LocalSocket(std::make_unique<LocalSocket::Native>(UniqueFd(fd))); }

int fd_of(const LocalSocket& socket) { return socket.native().fd.get(); }

std::expected<sockaddr_un, OsError> address_of(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.empty() || text.size() >= sizeof address.sun_path) return std::unexpected(os_error(ENAMETOOLONG));
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// True when a server accepts connections at the address (or is too busy to take one now).
bool server_answers(const sockaddr_un& address) {
  LocalSocket probe = socket_of(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd_of(probe) < 0) return false;
  if (::connect(fd_of(probe), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  return errno == EAGAIN || errno == EINPROGRESS;
}

// Removes a socket file that no server answers any more: what a crashed run leaves behind.
void remove_stale_socket(const fs::path& path, const sockaddr_un& address) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return;
  if (!server_answers(address)) ::unlink(path.c_str());
}

// What poll may wait until the connection's deadline: -1 without one, 0 once it has passed.
int wait_limit(const LocalSocket& connection) {
  const auto& deadline = connection.native().deadline;
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

// Waits until the socket is ready for the events (or the peer has gone); false when the deadline
// came first (errno ETIMEDOUT) or the wait failed.
bool wait_ready(const LocalSocket& connection, short events) {
  for (;;) {
    pollfd entry{.fd = fd_of(connection), .events = events, .revents = 0};
    const int ready = ::poll(&entry, 1, wait_limit(connection));
    if (ready > 0) return true;
    if (ready == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    if (errno != EINTR) return false;
  }
}

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

std::expected<LocalSocket, LocalError> listen_local(const fs::path& path) {
  auto address = address_of(path);
  if (!address) return std::unexpected(address.error());
  remove_stale_socket(path, *address);
  LocalSocket listener = socket_of(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd_of(listener) < 0) return std::unexpected(last_os_error());
  if (::bind(fd_of(listener), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
    return std::unexpected(last_os_error());
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd_of(listener), 16) != 0) {
    OsError error = last_os_error();
    ::unlink(path.c_str());
    return std::unexpected(error);
  }
  return listener;
}

std::expected<LocalSocket, LocalError> accept_local(const LocalSocket& listener) {
  for (;;) {
    int fd = ::accept4(fd_of(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return socket_of(fd);
    if (errno != EINTR && errno != ECONNABORTED) return std::unexpected(LocalError(last_os_error(), LocalStep::wait));
  }
}

std::expected<LocalSocket, ConnectError> connect_local(const fs::path& path) {
  auto address = address_of(path);
  if (!address) return std::unexpected(address.error());
  LocalSocket connection = socket_of(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd_of(connection) < 0) return std::unexpected(last_os_error());
  if (retry_on_interrupt([&] {
        return ::connect(fd_of(connection), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
      }) != 0)
    return std::unexpected(last_os_error());
  return connection;
}

bool set_deadline(const LocalSocket& connection, std::chrono::milliseconds limit) {
  connection.native().deadline = std::chrono::steady_clock::now() + limit;
  return true;
}

void wake_listener(const LocalSocket& listener) { (void)::shutdown(fd_of(listener), SHUT_RDWR); }

bool own_user_known() { return true; }

PeerCheck check_peer(const LocalSocket& connection) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd_of(connection), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
    return {.trusted = false, .who = "uid ?"};
  return {.trusted = credentials.uid == ::getuid() || credentials.uid == 0,
          .who = "uid " + std::to_string(credentials.uid)};
}

std::expected<std::string, OsError> receive_some(const LocalSocket& connection, std::size_t max_bytes) {
  std::string out(max_bytes, '\0');
  for (;;) {
    if (!wait_ready(connection, POLLIN)) return std::unexpected(last_os_error());
    const ssize_t n = ::recv(fd_of(connection), out.data(), out.size(), MSG_DONTWAIT);
    if (n >= 0) {
      out.resize(static_cast<size_t>(n));
      return out;
    }
    if (!would_block(errno)) return std::unexpected(last_os_error());
  }
}

bool send_once(const LocalSocket& connection, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_of(connection), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0)
      bytes.remove_prefix(static_cast<size_t>(n));
    else if (!would_block(errno) || !wait_ready(connection, POLLOUT))
      return false;
  }
  return true;
}

}  // namespace pelsor::platform
