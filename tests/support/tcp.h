// Loopback TCP helpers for tests: free ports, a small echo server and a port holder.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace pelsor::test {

// A loopback port that was free a moment ago.
int free_tcp_port();

// Whether something accepts connections on 127.0.0.1:port.
bool accepts_connections(int port);

// Sends the bytes to 127.0.0.1:port and reads until as many came back; true when they are the same.
bool echoes(int port, const std::string& payload);

// Listens on 127.0.0.1:port (nothing accepted) for as long as it lives, so nobody else can.
class PortHolder {
 public:
  explicit PortHolder(int port);
  ~PortHolder();
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Echoes every connection on 127.0.0.1 and a free port until destroyed.
class EchoServer {
 public:
  EchoServer();
  ~EchoServer();
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace pelsor::test
