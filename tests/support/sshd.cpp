#include "support/sshd.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "platform/process_list.h"
#include "proc/runner.h"
#include "support/tcp.h"
#include "support/temp_home.h"

namespace pelsor::test {

namespace fs = std::filesystem;

namespace {

const char* const kSshd = "/usr/sbin/sshd";
const char* const kSshClient = "/usr/bin/ssh";
const char* const kTestUser = "pelsor-sshtest";

struct Holder {
  bool tried = false;
  SshServer::Unavailable why;
  std::unique_ptr<SshServer> server;
};

Holder& holder() {
  static Holder h;
  return h;
}

std::string random_password() {
  static const char kChars[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::random_device device;
  std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
  std::string out;
  for (int i = 0; i < 20; ++i) out += kChars[pick(device)];
  return out;
}

// Empty when the program ran and ended with 0, else what went wrong.
std::string run_ok(const std::string& program, const std::vector<std::string>& args, const ExtraEnv& env = {}) {
  ProcessOutcome outcome = run_capture(program, args, env);
  if (outcome.exit_code == 0) return {};
  return program + ": " + outcome_detail(outcome);
}

void write_script(const fs::path& path, const std::string& text) {
  write_text(path, text);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
}

// The test user with a fresh random password and a POSIX login shell; created when missing.
std::string prepare_user(const std::string& password) {
  if (!::getpwnam(kTestUser)) {
    if (auto error = run_ok("useradd", {"-m", "-s", "/bin/sh", kTestUser}); !error.empty()) return error;
  } else if (auto error = run_ok("usermod", {"-s", "/bin/sh", kTestUser}); !error.empty()) {
    return error;
  }
  // Through the environment, so the password shows in no argument list.
  return run_ok("sh", {"-c", "printf '%s:%s\\n' \"$TEST_USER\" \"$TEST_PASSWORD\" | chpasswd"},
                {{"TEST_USER", kTestUser}, {"TEST_PASSWORD", password}});
}

}  // namespace

SshServer* SshServer::shared() {
  Holder& h = holder();
  if (!h.tried) {
    h.tried = true;
    h.server = start(h.why);
  }
  return h.server.get();
}

const SshServer::Unavailable& SshServer::unavailable() { return holder().why; }

std::unique_ptr<SshServer> SshServer::start(Unavailable& why) {
  if (::geteuid() != 0) {
    why = {true, "skipped: the tests against a real sshd need root (to create the test user and run sshd)"};
    return nullptr;
  }
  if (!fs::exists(kSshd) || !fs::exists(kSshClient)) {
    why = {true, "skipped: openssh-server and openssh-client are not installed (scripts/deps installs them)"};
    return nullptr;
  }
  auto fail = [&](std::string reason) {
    why = {false, "the test sshd did not start: " + reason};
    return nullptr;
  };

  std::unique_ptr<SshServer> server(new SshServer());
  SshServer& s = *server;
  // The test user and its files are shared by every checkout on this machine: test programs of
  // other build folders wait here until this one has ended.
  s.lock_fd_ = ::open("/tmp/pelsor-test-sshd.lock", O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (s.lock_fd_ < 0 || ::flock(s.lock_fd_, LOCK_EX) != 0) return fail("cannot lock /tmp/pelsor-test-sshd.lock");
  s.user_ = kTestUser;
  s.password_ = random_password();
  if (auto error = prepare_user(s.password_); !error.empty()) return fail(error);
  const passwd* pw = ::getpwnam(kTestUser);
  if (!pw) return fail("no passwd entry for " + s.user_);
  s.home_ = pw->pw_dir;
  s.uid_ = pw->pw_uid;
  s.gid_ = pw->pw_gid;
  fs::create_directories(s.home_);
  if (::chown(s.home_.c_str(), s.uid_, s.gid_) != 0) return fail("cannot chown " + s.home_.string());

  // The test user must reach the stand-in claude inside this folder.
  s.folder_ = make_temp_dir("pelsor-sshd");
  fs::permissions(s.folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
  const fs::path host_key = s.folder_ / "host_key";
  if (auto error = run_ok("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", host_key.string()}); !error.empty())
    return fail(error);
  write_text(s.known_hosts(), "");
  write_text(s.ssh_calls_log(), "");
  // PELSOR_TEST_SSH_CONFIG names a client configuration to read in place of the account's, and
  // PELSOR_TEST_SSH_NO_NETWORK runs the client with no network at all (no name server is asked).
  write_script(s.bin_dir() / "ssh",
               "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + s.ssh_calls_log().string() +
                   "'\nexec ${PELSOR_TEST_SSH_NO_NETWORK:+unshare -n} " + kSshClient +
                   " ${PELSOR_TEST_SSH_CONFIG:+-F \"$PELSOR_TEST_SSH_CONFIG\"} -o 'UserKnownHostsFile=" +
                   s.known_hosts().string() + "' \"$@\"\n");
  write_script(s.claude_path(), "#!/bin/sh\nif [ \"$1\" = --version ]; then echo '" + s.version_line() +
                                    "'; exit 0; fi\necho \"unexpected arguments: $*\" >&2\nexit 2\n");

  s.port_ = free_tcp_port();
  if (s.port_ == 0) return fail("no free port");
  const fs::path config = s.folder_ / "sshd_config";
  write_text(config, "Port " + std::to_string(s.port_) +
                         "\n"
                         "ListenAddress 127.0.0.1\n"
                         "HostKey " +
                         host_key.string() +
                         "\n"
                         "PidFile none\n"
                         "UsePAM no\n"
                         "UseDNS no\n"
                         "PasswordAuthentication yes\n"
                         "KbdInteractiveAuthentication no\n"
                         "PubkeyAuthentication yes\n"
                         "AuthorizedKeysFile .ssh/authorized_keys\n"
                         "StrictModes no\n"
                         "PermitRootLogin no\n"
                         "AllowUsers " +
                         s.user_ +
                         "\n"
                         "AllowTcpForwarding yes\n"
                         "MaxStartups 100\n"
                         "LogLevel VERBOSE\n"
                         "SetEnv PATH=" +
                         s.bin_dir().string() + ":/usr/local/bin:/usr/bin:/bin\n");
  fs::create_directories("/run/sshd");  // sshd's privilege-separation folder

  if (std::string error; !s.launch(error)) return fail(error);

  // Both the programs under test and ProxyCommand shells find the wrapper first.
  const char* path = std::getenv("PATH");
  ::setenv("PATH", (s.bin_dir().string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  return server;
}

bool SshServer::launch(std::string& error) {
  platform::SpawnRequest request;
  request.program = kSshd;
  request.args = {"-D", "-f", (folder_ / "sshd_config").string(), "-E", (folder_ / "sshd.log").string()};
  request.capture_stdout = request.capture_stderr = false;
  request.kill_with_parent = true;
  auto child = platform::spawn_process(request);
  if (!child) {
    error = child.error().text;
    return false;
  }
  sshd_ = std::move(*child);
  for (int attempt = 0; attempt < 200 && !accepts_connections(port_); ++attempt)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (accepts_connections(port_)) return true;
  error = "not listening; its log:\n" + read_text(folder_ / "sshd.log");
  return false;
}

void SshServer::stop() {
  if (!sshd_) return;
  // The sessions are the listener's descendants: they go down with it.
  platform::kill_process_tree(static_cast<std::uint32_t>(sshd_->pid()));
  (void)sshd_->wait();
  sshd_.reset();
}

bool SshServer::restart() {
  stop();
  std::string error;
  if (launch(error)) return true;
  ADD_FAILURE() << error;
  return false;
}

SshServer::~SshServer() {
  if (sshd_) {
    sshd_->kill();
    (void)sshd_->wait();
  }
  std::error_code ec;
  if (!folder_.empty()) fs::remove_all(folder_, ec);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

nlohmann::json SshServer::host_json() const {
  return {{"name", "test-sshd"},           {"kind", "ssh"}, {"host", host()},
          {"port", std::to_string(port_)}, {"user", user_}, {"accept_new_host_key", true}};
}

fs::path SshServer::authorized_keys_path() const { return home_ / ".ssh" / "authorized_keys"; }

std::string SshServer::authorized_keys() const { return read_text(authorized_keys_path()); }

void SshServer::set_authorized_keys(const std::string& content) {
  const fs::path dir = home_ / ".ssh";
  fs::create_directories(dir);
  write_text(authorized_keys_path(), content);
  for (const fs::path& path : {dir, authorized_keys_path()})
    if (::chown(path.c_str(), uid_, gid_) != 0) ADD_FAILURE() << "cannot chown " << path;
}

void SshServer::reset() {
  std::error_code ec;
  fs::remove_all(home_ / ".ssh", ec);
  write_text(known_hosts(), "");
  write_text(ssh_calls_log(), "");
}

bool SshServer::known_hosts_has_server() const {
  return run_ok("ssh-keygen", {"-F", "[" + host() + "]:" + std::to_string(port_), "-f", known_hosts().string()})
      .empty();
}

void SshServerTest::SetUp() {
  server_ = SshServer::shared();
  if (!server_) {
    if (SshServer::unavailable().skip) GTEST_SKIP() << SshServer::unavailable().reason;
    FAIL() << SshServer::unavailable().reason;
  }
  server_->reset();
}

std::vector<platform::ProcessInfo> ssh_with_forward(int remote_port) {
  const std::string forward = "127.0.0.1:" + std::to_string(remote_port) + ":127.0.0.1:";
  std::vector<platform::ProcessInfo> found;
  for (auto& process : platform::list_processes()) {
    if (process.name != "ssh") continue;
    for (const auto& arg : process.args)
      if (arg.starts_with(forward)) found.push_back(process);
  }
  return found;
}

}  // namespace pelsor::test
