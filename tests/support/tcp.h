// Loopback TCP helpers for tests: free ports, a small echo server and a port holder.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pelsor::test {

// A loopback port that was free a moment ago.
int free_tcp_port();

// Whether something accepts connections on 127.0.0.1:port.
bool accepts_connections(int port);

// Sends the bytes to 127.0.0.1:port and reads until as many came back; true when they are the same.
bool echoes(int port, const std::string& payload);

// The arguments that make perl listen on 127.0.0.1:port (nothing accepted) until it is ended: a
// listener in a process of its own, which may run under another name or account.
std::vector<std::string> perl_listener_args(int port);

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

// A link between a client and 127.0.0.1:<target> that can go silent the way a dropped Wi-Fi or
// a NAT that forgot the connection does: no byte gets through either way and neither side hears
// a close. Connections silenced so stay dead after the link returns; new ones made while it is
// silent wait unanswered and go through once it is back.
class LinkProxy {
 public:
  explicit LinkProxy(int target_port);
  ~LinkProxy();
  int port() const { return port_; }
  void go_silent() { silent_ = true; }
  void come_back() { silent_ = false; }

 private:
  struct Pair {
    int client = -1;
    int server = -1;
    bool dead = false;  // silenced: its bytes are dropped and its ends kept open until the end
  };
  void run();
  void carry(Pair& pair, int from, int to);

  int target_port_ = 0;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> silent_{false};
  std::atomic<bool> stop_{false};
  std::vector<Pair> pairs_;  // only the proxy's thread touches it
  std::thread thread_;
};

}  // namespace pelsor::test
