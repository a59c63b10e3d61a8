#include "support/tcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pelsor::test {

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

int listen_on(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr = loopback(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int free_tcp_port() {
  int fd = listen_on(0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  int port = ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 ? ntohs(addr.sin_port) : 0;
  ::close(fd);
  return port;
}

bool accepts_connections(int port) {
  int fd = connect_to(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool echoes(int port, const std::string& payload) {
  int fd = connect_to(port);
  if (fd < 0) return false;
  bool sent = ::send(fd, payload.data(), payload.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(payload.size());
  std::string back;
  while (sent && back.size() < payload.size()) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    back.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return back == payload;
}

std::vector<std::string> perl_listener_args(int port) {
  return {"-MIO::Socket::INET", "-e",
          "my $s = IO::Socket::INET->new(LocalAddr => '127.0.0.1', LocalPort => $ARGV[0], Listen => 5, "
          "ReuseAddr => 1) or die qq(listen: $!\\n); sleep 600",
          std::to_string(port)};
}

PortHolder::PortHolder(int port) : fd_(listen_on(port)) {}

PortHolder::~PortHolder() {
  if (fd_ >= 0) ::close(fd_);
}

EchoServer::EchoServer() {
  fd_ = listen_on(0);
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (fd_ >= 0 && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // Each connection echoes until its peer closes; it needs nothing of this object.
      std::thread([client] {
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(client, buf, sizeof buf, 0)) > 0) ::send(client, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
        ::close(client);
      }).detach();
    }
  });
}

EchoServer::~EchoServer() {
  stop_ = true;
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

LinkProxy::LinkProxy(int target_port) : target_port_(target_port), fd_(listen_on(0)) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (fd_ >= 0 && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { run(); });
}

LinkProxy::~LinkProxy() {
  stop_ = true;
  thread_.join();
  for (auto& pair : pairs_)
    for (int fd : {pair.client, pair.server})
      if (fd >= 0) ::close(fd);
  if (fd_ >= 0) ::close(fd_);
}

void LinkProxy::carry(Pair& pair, int from, int to) {
  char buf[16384];
  ssize_t n = ::recv(from, buf, sizeof buf, 0);
  if (pair.dead) {
    // Nothing arrives and no close is passed on; an end that closed is simply no longer read.
    if (n <= 0) {
      ::close(from);
      (from == pair.client ? pair.client : pair.server) = -1;
    }
    return;
  }
  if (n > 0 && ::send(to, buf, static_cast<size_t>(n), MSG_NOSIGNAL) == n) return;
  ::close(pair.client);
  ::close(pair.server);
  pair.client = pair.server = -1;
}

void LinkProxy::run() {
  while (!stop_) {
    const bool silent = silent_;
    std::vector<pollfd> polled;
    if (!silent && fd_ >= 0) polled.push_back({fd_, POLLIN, 0});
    for (auto& pair : pairs_) {
      if (silent) pair.dead = true;
      for (int fd : {pair.client, pair.server})
        if (fd >= 0) polled.push_back({fd, POLLIN, 0});
    }
    if (::poll(polled.data(), polled.size(), 100) <= 0) continue;
    for (const auto& p : polled) {
      if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (p.fd == fd_) {
        int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        int server = connect_to(target_port_);
        if (server < 0) {
          ::close(client);
          continue;
        }
        pairs_.push_back({client, server, false});
        break;  // the pairs moved: poll again
      }
      for (auto& pair : pairs_) {
        if (p.fd == pair.client && pair.client >= 0)
          carry(pair, pair.client, pair.server);
        else if (p.fd == pair.server && pair.server >= 0)
          carry(pair, pair.server, pair.client);
      }
    }
    std::erase_if(pairs_, [](const Pair& pair) { return pair.client < 0 && pair.server < 0; });
  }
}

}  // namespace pelsor::test
