// A real OpenSSH server for the tests: /usr/sbin/sshd on 127.0.0.1 and a free port, with its own
// host key and configuration in a temporary folder, a dedicated local user with a password, a
// stand-in `claude` that prints a version line, and an `ssh` wrapper first on PATH that keeps the
// client's known hosts in a temporary file (ssh reads the account's home, not $HOME).
//
// One server per test program, started on first use and stopped when the program ends. Creating
// the user and running sshd need root; without it the tests are skipped with a message saying so.
// Test folders that use it hold a USES_SSHD file, so that no two of them run at the same time; a
// lock file also keeps test programs of other build folders apart, since they share the user.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "platform/process_list.h"

namespace pelsor::test {

class SshServer {
 public:
  // Why the server cannot run on this machine (skip), or why starting it failed (a failure).
  struct Unavailable {
    bool skip = false;
    std::string reason;
  };

  // The program's server, started on first use; nothing when it cannot run (see unavailable()).
  static SshServer* shared();
  static const Unavailable& unavailable();

  ~SshServer();
  SshServer(const SshServer&) = delete;
  SshServer& operator=(const SshServer&) = delete;

  int port() const { return port_; }
  std::string host() const { return "127.0.0.1"; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }

  // An unsaved SSH host object for lookup_host pointing at this server (accepting its host key).
  nlohmann::json host_json() const;

  const std::filesystem::path& folder() const { return folder_; }
  // Holds the ssh wrapper and the stand-in claude; it is first on PATH, also on the server side.
  std::filesystem::path bin_dir() const { return folder_ / "bin"; }
  std::filesystem::path claude_path() const { return bin_dir() / "claude"; }
  std::filesystem::path known_hosts() const { return folder_ / "known_hosts"; }
  // Every call of the wrapper appends its arguments here, one call per line.
  std::filesystem::path ssh_calls_log() const { return folder_ / "ssh-calls.log"; }
  std::string version_line() const { return "9.9.9 (Claude Code stand-in)"; }

  // The test user's authorized_keys; writing it makes the file the user's own.
  std::filesystem::path authorized_keys_path() const;
  std::string authorized_keys() const;
  void set_authorized_keys(const std::string& content);

  // Back to a clean start: no .ssh folder for the test user, no known host, no wrapper calls.
  void reset();

  // Takes the server down with every session it serves, as a crash or a reboot would.
  void stop();
  // Starts it again on the same port with the same keys; false when it does not come up.
  bool restart();

  // Whether the client's known-hosts file has a key for this server.
  bool known_hosts_has_server() const;

 private:
  SshServer() = default;
  static std::unique_ptr<SshServer> start(Unavailable& why);

  std::filesystem::path folder_;
  std::filesystem::path home_;
  int port_ = 0;
  unsigned uid_ = 0, gid_ = 0;
  std::string user_;
  std::string password_;
  bool launch(std::string& error);

  std::unique_ptr<platform::ChildProcess> sshd_;
  int lock_fd_ = -1;
};

// Base fixture: gives each test the reset server, or skips (not root) / fails (did not start).
class SshServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  SshServer& server() { return *server_; }

 private:
  SshServer* server_ = nullptr;
};

// The ssh clients on this machine that hold a reverse forward to this remote port.
std::vector<platform::ProcessInfo> ssh_with_forward(int remote_port);

}  // namespace pelsor::test
