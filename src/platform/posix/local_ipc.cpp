#include "platform/local_ipc.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pelsor::platform {

namespace fs = std::filesystem;

LocalSocket& LocalSocket::operator=(LocalSocket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

LocalSocket::~LocalSocket() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

std::expected<sockaddr_un, int> address_of(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.empty() || text.size() >= sizeof address.sun_path) return std::unexpected(ENAMETOOLONG);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// True when a server accepts connections at the address (or is too busy to take one now).
bool server_answers(const sockaddr_un& address) {
  LocalSocket probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (probe.fd() < 0) return false;
  if (::connect(probe.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
    return true;
  return errno == EAGAIN || errno == EINPROGRESS;
}

// Removes a socket file that no server answers any more: what a crashed run leaves behind.
void remove_stale_socket(const fs::path& path, const sockaddr_un& address) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return;
  if (!server_answers(address)) ::unlink(path.c_str());
}

}  // namespace

std::expected<LocalSocket, int> listen_local(const fs::path& path) {
  auto address = address_of(path);
  if (!address) return std::unexpected(address.error());
  remove_stale_socket(path, *address);
  LocalSocket listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.fd() < 0) return std::unexpected(errno);
  if (::bind(listener.fd(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
    return std::unexpected(errno);
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(listener.fd(), 16) != 0) {
    int error = errno;
    ::unlink(path.c_str());
    return std::unexpected(error);
  }
  return listener;
}

std::expected<LocalSocket, int> accept_local(const LocalSocket& listener) {
  for (;;) {
    int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return LocalSocket(fd);
    if (errno != EINTR && errno != ECONNABORTED) return std::unexpected(errno);
  }
}

std::expected<LocalSocket, int> connect_local(const fs::path& path) {
  auto address = address_of(path);
  if (!address) return std::unexpected(address.error());
  LocalSocket connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (connection.fd() < 0) return std::unexpected(errno);
  while (::connect(connection.fd(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
    if (errno != EINTR) return std::unexpected(errno);
  return connection;
}

bool set_receive_timeout(const LocalSocket& connection, std::chrono::milliseconds limit) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(limit.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000);
  return ::setsockopt(connection.fd(), SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) == 0;
}

void wake_listener(const LocalSocket& listener) { (void)::shutdown(listener.fd(), SHUT_RDWR); }

std::optional<std::uint32_t> peer_uid(const LocalSocket& connection) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(connection.fd(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
      size != sizeof credentials)
    return std::nullopt;
  return static_cast<std::uint32_t>(credentials.uid);
}

std::expected<std::string, int> receive_some(const LocalSocket& connection, std::size_t max_bytes) {
  std::string out(max_bytes, '\0');
  for (;;) {
    ssize_t n = ::recv(connection.fd(), out.data(), out.size(), 0);
    if (n >= 0) {
      out.resize(static_cast<size_t>(n));
      return out;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::unexpected(ETIMEDOUT);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

bool send_once(const LocalSocket& connection, std::string_view bytes) {
  return ::send(connection.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(bytes.size());
}

}  // namespace pelsor::platform
