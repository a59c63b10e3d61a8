// The Linux side of the stand-in ssh.exe and ssh-keygen.exe that the Windows build runs under
// Wine: for each connection on 127.0.0.1 it runs the real program (found on PATH, so the test
// sshd's ssh wrapper is used) with the stand-in's arguments, Windows paths in them turned into
// the Linux paths Wine shows as those drives, and streams its output and exit code back. When
// the stand-in goes away first, the real program is ended with its process group.
//
// The password prompt: a relayed SSH_ASKPASS names a Windows program; the real ssh gets a small
// script instead that runs that program under Wine, so the Windows program itself answers with
// what it reads there (the relayed PELSOR_ASKPASS variables).
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pelsor::test {

// Turns each Windows path in a relayed argument into a Linux path: "X:\" (either case) starts a
// path where it begins the argument or follows '=' (the path runs to the argument's end), a space
// (to the next space) or '"' (to the next '"'); its backslashes become slashes. `drive_root`
// gives the Linux folder of a drive letter (lower case).
std::string linux_paths(std::string_view argument, const std::function<std::filesystem::path(char)>& drive_root);

// The Linux folder Wine shows as the drive: $WINEPREFIX/dosdevices/<x>: resolved (Z: is /).
std::filesystem::path wine_drive_root(char letter);

class SshRelay {
 public:
  SshRelay();
  ~SshRelay();
  SshRelay(const SshRelay&) = delete;
  SshRelay& operator=(const SshRelay&) = delete;

  bool ok() const { return listener_ >= 0; }
  int port() const { return port_; }
  // What the stand-ins need in PELSOR_SSH_RELAY: the port and the key that the relay asks for
  // before it runs anything, so that no other local program can have it run commands.
  std::string address() const { return std::to_string(port_) + " " + key_; }

  // How many real programs it has started so far.
  int started() const { return started_.load(); }

 private:
  void accept_loop();
  void serve(int connection);

  int listener_ = -1;
  int port_ = 0;
  std::string key_;
  std::filesystem::path askpass_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> started_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> connections_;
  std::vector<std::thread> servers_;
};

}  // namespace pelsor::test
