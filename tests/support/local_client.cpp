#include "support/local_client.h"

#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace pelsor::test {

int connect_local(const std::filesystem::path& socket_path, bool wait) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string read_to_end(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string ask_local(const std::filesystem::path& socket_path, std::string_view request) {
  int fd = connect_local(socket_path);
  if (fd < 0) return "<no connection>";
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  std::string reply = read_to_end(fd);
  ::close(fd);
  return reply;
}

bool leave_stale_socket(const std::filesystem::path& socket_path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

std::string ask_local_as(std::uint32_t uid, const std::filesystem::path& socket_path, std::string_view request) {
  int result[2];
  if (::pipe(result) != 0) return "<child failed>";
  pid_t child = ::fork();
  if (child < 0) return "<child failed>";
  if (child == 0) {
    ::close(result[0]);
    if (::setegid(uid) != 0 || ::seteuid(uid) != 0) ::_exit(2);
    ::setfsuid(0);
    int fd = connect_local(socket_path);
    if (fd < 0) ::_exit(3);
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply = read_to_end(fd);
    (void)!::write(result[1], reply.data(), reply.size());
    ::_exit(0);
  }
  ::close(result[1]);
  std::string reply = read_to_end(result[0]);
  ::close(result[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<child failed>";
  return reply;
}

}  // namespace pelsor::test
