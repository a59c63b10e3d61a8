// The reverse tunnel against a real sshd, with real traffic through the forward.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>

#include <pwd.h>
#include <atomic>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "api/startup.h"
#include "app/tunnel_tray.h"
#include "platform/process.h"
#include "platform/process_list.h"
#include "proc/runner.h"
#include "support/app_fixture.h"
#include "support/env_override.h"
#include "support/process_facts.h"
#include "support/run_program.h"
#include "support/sshd.h"
#include "support/tcp.h"
#include "support/wait_until.h"
#include "tunnel/cause.h"
#include "tunnel/session_record.h"
#include "tunnel/takeover.h"
#include "tunnel/tunnel_settings.h"

namespace pelsor {
namespace {

using test::start_ticks;
using test::this_boot;

using namespace std::chrono_literals;

bool process_runs(std::uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

std::string process_name(std::uint32_t pid) {
  std::string name = test::read_text("/proc/" + std::to_string(pid) + "/comm");
  return name.substr(0, name.find('\n'));
}

unsigned process_uid(std::uint32_t pid) {
  struct stat info{};
  return ::stat(("/proc/" + std::to_string(pid)).c_str(), &info) == 0 ? info.st_uid : ~0u;
}

// The process that listens on the loopback port, as root sees it.
std::uint32_t listener_pid(int port) {
  auto found = run_capture("ss", {"-Hltnp", "sport = :" + std::to_string(port)});
  const size_t at = found.stdout_text.find("pid=");
  return at == std::string::npos ? 0 : static_cast<std::uint32_t>(std::stoul(found.stdout_text.substr(at + 4)));
}

size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Another client of the tunnel's account: an ssh that runs the session command, so that it names
// the sshd session it got, and keeps it until the object goes.
class OtherClient {
 public:
  explicit OtherClient(std::vector<std::string> args) {
    platform::SpawnRequest request;
    request.program = "ssh";
    request.args = std::move(args);
    request.args.push_back(tunnel_session_command());
    request.hold_stdin_open = true;
    request.kill_with_parent = true;
    auto started = platform::spawn_process(request);
    EXPECT_TRUE(started) << started.error().text;
    if (!started) return;
    child_ = std::move(*started);
    reader_ = std::thread([this] {
      auto output = child_->read_all({.on_stdout =
                                          [this](std::string_view piece) {
                                            std::lock_guard lock(mutex_);
                                            said_ += piece;
                                          },
                                      .limit = SIZE_MAX});
      std::lock_guard lock(mutex_);
      if (output) errors_ = output->stderr_bytes;
    });
  }
  ~OtherClient() {
    if (!child_) return;
    child_->kill();
    reader_.join();
  }
  // Its session, once it has named it.
  std::optional<OwnSession> session() {
    std::optional<SessionLine> line;
    test::wait_until([&] {
      std::lock_guard lock(mutex_);
      if (said_.find('\n') != std::string::npos) line = parse_session_line(said_.substr(0, said_.find('\n')));
      return line.has_value() || !errors_.empty();
    });
    EXPECT_TRUE(line && line->session) << "said: " << said_ << " errors: " << errors_;
    return line ? line->session : std::nullopt;
  }

 private:
  std::unique_ptr<platform::ChildProcess> child_;
  std::thread reader_;
  std::mutex mutex_;
  std::string said_, errors_;
};

class TunnelLive : public test::SshServerTest, protected test::AppHarness {
 protected:
  void SetUp() override {
    SshServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    key_ = home_.path() / "tunnel_key";
    auto made = run_capture("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", key_.string()});
    ASSERT_EQ(made.exit_code, 0) << outcome_detail(made);
    server().set_authorized_keys(test::read_text(key_.string() + ".pub"));
    start_with(server().port());
  }

  // Loads the settings with the tunnel host `gw` reached on this port.
  void start_with(int ssh_port, const std::string& host = "127.0.0.1", bool accept_new = true) {
    write_hosts(
        "[[host]]\nname = 'pc'\nkind = 'local'\n"
        "[[host]]\nname = 'gw'\nkind = 'ssh'\nhost = '" +
        host + "'\nport = " + std::to_string(ssh_port) + "\nuser = '" + server().user() + "'\nidentity_file = '" +
        key_.string() + "'\naccept_new_host_key = " + (accept_new ? "true" : "false") + "\n");
    test::write_text(home_.data_dir() / "manager.toml", "tunnel_local_port = " + std::to_string(echo_.port()) + "\n");
    load(supervisor_thread_launcher());
    state_->tunnel->backoff = 1s;
    state_->tunnel->clock = [this] {
      return std::chrono::steady_clock::now() + std::chrono::milliseconds(skew_ms_.load());
    };
  }

  void TearDown() override {
    if (!state_) return;
    for (int port : ports_) {
      (void)run("behavior.set", R"({"tunnel":false})");
      EXPECT_TRUE(test::wait_until([&] { return test::ssh_with_forward(port).empty(); }))
          << "an ssh with the forward to " << port << " is still running";
    }
  }

  int remote_port() {
    int port = test::free_tcp_port();
    ports_.push_back(port);
    return port;
  }

  void switch_on(int remote) {
    ok("behavior.set", json{{"tunnel", true}, {"tunnelVia", "gw"}, {"tunnelPort", remote}}.dump());
  }

  bool flows(int remote) {
    return test::wait_until([&] { return test::echoes(remote, "through the tunnel"); });
  }

  int ssh_pid() {
    std::lock_guard lock(state_->tunnel->mutex);
    return state_->tunnel->ssh_process ? state_->tunnel->ssh_process->pid() : 0;
  }

  std::string tunnel_log() { return log_text("tunnel.log"); }

  // The tunnel to the test server with this remote port, as the settings make it.
  TunnelConfig config_for(int remote) {
    return {"127.0.0.1",
            server().user(),
            key_.string(),
            static_cast<std::uint16_t>(server().port()),
            static_cast<std::uint16_t>(remote),
            static_cast<std::uint16_t>(echo_.port()),
            true};
  }

  // A tunnel ssh started the way an earlier run, or another PC, would have: not a child of this
  // process. Its process id.
  int start_orphan(int remote, int local = 0) {
    TunnelConfig config = config_for(remote);
    if (local) config.local_port = static_cast<std::uint16_t>(local);
    std::vector<std::string> args{"-c", "ssh \"$@\" </dev/null >/dev/null 2>&1 & echo $!", "sh"};
    // Its input is the null device: it runs no remote command, as a tunnel of -N does.
    for (auto& a : tunnel_ssh_args(config, {}, TunnelCommand::none)) args.push_back(a);
    auto started = run_capture("sh", args);
    return std::stoi(started.stdout_text);
  }

  // The options another client of the same account logs in with, up to its command.
  std::vector<std::string> client_login(int port) {
    return {"-T",
            "-o",
            "BatchMode=yes",
            "-o",
            "StrictHostKeyChecking=accept-new",
            "-i",
            key_.string(),
            "-p",
            std::to_string(port),
            server().user() + "@127.0.0.1"};
  }

  // The record of the sessions this PC's tunnel proved its own.
  std::vector<OwnSession> recorded_sessions(int remote) {
    return load_session_record(config_for(remote), state_->tunnel->machine_id).sessions;
  }

  // Moves the tunnel's clock forward, so that the status need not be waited for in real time.
  void advance_clock(std::chrono::milliseconds by) { skew_ms_ += by.count(); }

  std::filesystem::path key_;
  test::EchoServer echo_;
  std::vector<int> ports_;
  std::atomic<std::int64_t> skew_ms_{0};
};

TEST_F(TunnelLive, TrafficFlowsAndStatusTurnsConnected) {
  int remote = remote_port();
  switch_on(remote);
  ASSERT_TRUE(flows(remote)) << tunnel_log();
  advance_clock(5s);
  ASSERT_TRUE(test::wait_until([&] { return ok("tunnel.status")["state"] == "연결됨"; }, 15s));
  json status = ok("tunnel.status");
  EXPECT_EQ(status["error"], "");
  EXPECT_EQ(status["target"], server().user() + "@127.0.0.1:" + std::to_string(server().port()) +
                                  " → 127.0.0.1:" + std::to_string(remote));
  EXPECT_EQ(count(tunnel_log(), "ssh 실행(ssh) pid "), 1u);

  ok("behavior.set", R"({"tunnel":false})");
  EXPECT_TRUE(test::ssh_with_forward(remote).empty());  // ended before the reply
  EXPECT_EQ(ok("tunnel.status"), json({{"state", "꺼짐"}, {"error", ""}, {"cause", ""}, {"target", nullptr}}));
  EXPECT_TRUE(tunnel_log().ends_with(" 터널 끔\n")) << tunnel_log();
  EXPECT_FALSE(test::echoes(remote, "x"));
}

TEST_F(TunnelLive, ReconnectsAfterSshIsKilledAndAfterTheServerRestarts) {
  int remote = remote_port();
  switch_on(remote);
  ASSERT_TRUE(flows(remote)) << tunnel_log();

  // ssh killed from outside.
  int first = ssh_pid();
  ASSERT_NE(first, 0);
  auto killed_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(platform::kill_process_tree(static_cast<std::uint32_t>(first)));
  ASSERT_TRUE(test::wait_until([&] { return ok("tunnel.status")["state"] == "다시 연결 대기"; }));
  // The message is ssh's last line on standard error (here its note about the known host).
  EXPECT_EQ(ok("tunnel.status")["error"], "Warning: Permanently added '[127.0.0.1]:" + std::to_string(server().port()) +
                                              "' (ED25519) to the list of known hosts.");
  EXPECT_NE(tunnel_log().find("ssh 종료 코드 137: "), std::string::npos);
  ASSERT_TRUE(flows(remote)) << tunnel_log();
  auto reconnect = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed_at);
  std::cout << "[ reconnect ] traffic again " << reconnect.count() << " ms after the kill (back-off 1 s)\n";
  EXPECT_EQ(count(tunnel_log(), "ssh 실행(ssh) pid "), 2u);
  EXPECT_EQ(test::ssh_with_forward(remote).size(), 1u);  // never two at once

  // The server goes down with its sessions, then comes back.
  server().stop();
  ASSERT_TRUE(test::wait_until([&] { return ok("tunnel.status")["state"] == "다시 연결 대기"; }));
  EXPECT_NE(ok("tunnel.status")["error"], "");
  ASSERT_TRUE(server().restart());
  ASSERT_TRUE(flows(remote)) << tunnel_log();
  EXPECT_EQ(test::ssh_with_forward(remote).size(), 1u);
}

TEST_F(TunnelLive, ChangingTheRemotePortMovesTheForward) {
  int first = remote_port(), second = remote_port();
  switch_on(first);
  ASSERT_TRUE(flows(first)) << tunnel_log();
  // The record of the forward's holder is written a few seconds after the start.
  ASSERT_TRUE(test::wait_until([&] {
    return tunnel_log().find("을 쥘 이 연결의 서버 세션 기록: ") != std::string::npos;
  })) << tunnel_log();
  std::string before = tunnel_log();
  switch_on(first);  // the same settings again
  EXPECT_EQ(tunnel_log(), before);

  switch_on(second);
  EXPECT_TRUE(test::ssh_with_forward(first).empty());
  ASSERT_TRUE(flows(second)) << tunnel_log();
  EXPECT_FALSE(test::echoes(first, "x"));
  EXPECT_EQ(count(tunnel_log(), "터널 시작: "), 2u);
}

TEST_F(TunnelLive, TakenRemotePortFailsAndRetriesAfterTheRealBackOff) {
  load(supervisor_thread_launcher());  // the program's own 15-second back-off
  ASSERT_EQ(state_->tunnel->backoff, 15s);
  int remote = remote_port();
  test::PortHolder taken(remote);
  ASSERT_TRUE(taken.ok());
  switch_on(remote);
  ASSERT_TRUE(test::wait_until([&] { return ok("tunnel.status")["state"] == "다시 연결 대기"; }));
  // ssh's own refusal is logged; once the server has been asked who holds the port (a listener
  // of another account, here the test's own), the error says that.
  const std::string refusal =
      "ssh 종료 코드 255: Error: remote port forwarding failed for listen port " + std::to_string(remote) + "\n";
  EXPECT_NE(tunnel_log().find(refusal), std::string::npos) << tunnel_log();
  const std::string held =
      "원격 포트 " + std::to_string(remote) + " 를 다른 연결이 쓰고 있습니다: 다른 계정(uid 0)의 프로그램";
  EXPECT_TRUE(test::wait_until([&] { return ok("tunnel.status")["error"] == held; })) << ok("tunnel.status");
  EXPECT_NE(tunnel_log().find(" " + held + "\n"), std::string::npos) << tunnel_log();
  EXPECT_EQ(count(tunnel_log(), "ssh 실행(ssh) pid "), 1u);  // no retry before the back-off
  EXPECT_TRUE(test::wait_until([&] { return count(tunnel_log(), "ssh 실행(ssh) pid ") == 2; }, 30s));
}

TEST_F(TunnelLive, LeftoverWithTheSameForwardIsKilledOthersAreNot) {
  int remote = remote_port(), other = remote_port();
  int leftover = start_orphan(remote);
  int unrelated = start_orphan(other);
  ASSERT_TRUE(flows(other));

  switch_on(remote);
  // The clean-up comes before our own ssh starts; until then the leftover itself forwards.
  ASSERT_TRUE(test::wait_until([&] { return tunnel_log().find("ssh 실행(") != std::string::npos; }));
  ASSERT_TRUE(flows(remote)) << tunnel_log();
  EXPECT_NE(tunnel_log().find("남아 있던 터널 ssh 정리: " + std::to_string(leftover) + "\n"), std::string::npos)
      << tunnel_log();
  EXPECT_EQ(test::ssh_with_forward(remote).size(), 1u);
  ASSERT_EQ(test::ssh_with_forward(other).size(), 1u);
  EXPECT_EQ(test::ssh_with_forward(other)[0].pid, static_cast<std::uint32_t>(unrelated));
  platform::kill_process_tree(static_cast<std::uint32_t>(unrelated));
}

TEST_F(TunnelLive, KilledManagerTakesItsSshAlong) {
  int remote = remote_port();
  test::write_text(home_.data_dir() / "manager.toml",
                   "tunnel_enabled = true\ntunnel_via = 'gw'\ntunnel_remote_port = " + std::to_string(remote) +
                       "\ntunnel_local_port = " + std::to_string(echo_.port()) + "\n");
  platform::SpawnRequest request;
  request.program = PELSOR_TUNNEL_HOLDER_PATH;
  request.extra_env = {{"HOME", home_.path().string()}};
  request.capture_stderr = false;
  auto holder = platform::spawn_process(request);
  ASSERT_TRUE(holder) << holder.error().text;
  ASSERT_TRUE(flows(remote)) << tunnel_log();
  auto ours = test::ssh_with_forward(remote);
  ASSERT_EQ(ours.size(), 1u);
  EXPECT_EQ(ours[0].parent_pid, static_cast<std::uint32_t>((*holder)->pid()));

  ASSERT_TRUE((*holder)->kill());  // SIGKILL: no chance to clean up
  (void)(*holder)->wait();
  EXPECT_TRUE(test::wait_until([&] { return test::ssh_with_forward(remote).empty(); }));
}

TEST_F(TunnelLive, HeadlessServiceRunsTheTunnelForPelsorCmdAndStopsCleanly) {
  test::TempRuntime runtime;  // pelsor-cmd below finds the service's sockets here
  test::EnvOverride env;
  env.set("USERNAME", "tester");
  const std::filesystem::path folder = runtime.path();
  int remote = remote_port();
  test::write_text(home_.data_dir() / "manager.toml",
                   "tunnel_enabled = true\ntunnel_via = 'gw'\ntunnel_remote_port = " + std::to_string(remote) +
                       "\ntunnel_local_port = " + std::to_string(echo_.port()) + "\n");
  // No display and no session bus: the service needs neither.
  const std::vector<std::pair<std::string, std::string>> no_desktop{
      {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}};
  platform::SpawnRequest request;
  request.program = PELSOR_MANAGER_PATH;
  request.args = {"--headless"};
  request.extra_env = no_desktop;
  request.capture_stdout = false;
  auto service = platform::spawn_process(request);
  ASSERT_TRUE(service) << service.error().text;
  ASSERT_TRUE(flows(remote)) << tunnel_log();
  ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(folder / "pelsor-ctl-tester"); }));
  EXPECT_TRUE(std::filesystem::exists(folder / "pelsor-desk-tester"));

  // pelsor-cmd reports the service's real tunnel ("연결됨" once its ssh has run for 5 s; run
  // locally it would say "연결 중" for ever), and a behaviour change reaches the service.
  test::ProgramResult status;
  EXPECT_TRUE(test::wait_until([&] {
    status = test::run_pelsor_cmd({"tunnel.status"});
    return status.out.starts_with(R"({"data":{"cause":"","error":"","state":"연결됨)");
  })) << status;
  auto autostart = test::run_pelsor_cmd({"behavior.set", R"({"autostart":true})"});
  EXPECT_EQ(autostart.exit_code, 0) << autostart;
  EXPECT_TRUE(std::filesystem::exists(home_.path() / ".config" / "autostart" / "pelsor-manager.desktop"));

  // A second start says which manager runs and fails.
  request.args = {"--headless"};
  request.capture_stderr = true;
  auto second = platform::spawn_process(request);
  ASSERT_TRUE(second) << second.error().text;
  auto said = (*second)->read_all();
  EXPECT_EQ((*second)->wait(), 1);
  ASSERT_TRUE(said);
  EXPECT_NE(said->stderr_bytes.find("Pelsor 관리자가 이미 실행 중입니다: 백그라운드 서비스 (pid " +
                                    std::to_string((*service)->pid()) + ")"),
            std::string::npos)
      << said->stderr_bytes;

  ASSERT_EQ(::kill((*service)->pid(), SIGTERM), 0);
  EXPECT_EQ((*service)->wait(), 0);
  EXPECT_TRUE(test::ssh_with_forward(remote).empty()) << "the tunnel's ssh outlived the service";
  EXPECT_FALSE(std::filesystem::exists(folder / "pelsor-ctl-tester"));
  EXPECT_FALSE(std::filesystem::exists(folder / "pelsor-desk-tester"));
}

// The link to the server goes silent without a close: ssh gives up on it, but the server keeps
// the old session and its listener, and refuses every new ssh the forward. The supervisor ends
// that session, which it recorded as its own, and is back at once.
TEST_F(TunnelLive, ForwardHeldByTheServerAfterASilentLinkIsTakenBack) {
  test::LinkProxy link(server().port());
  start_with(link.port());
  state_->tunnel->backoff = 15s;        // the program's own
  state_->tunnel->keep_alive = {2, 2};  // gives up on a silent path after 4 to 6 s, not 90
  const int remote = remote_port();
  switch_on(remote);
  ASSERT_TRUE(flows(remote)) << tunnel_log();
  ASSERT_TRUE(test::wait_until([&] {
    return tunnel_log().find("을 쥘 이 연결의 서버 세션 기록: sshd pid ") != std::string::npos;
  })) << tunnel_log();
  TunnelConfig config = config_for(remote);
  config.port = static_cast<std::uint16_t>(link.port());
  const auto record = load_session_record(config, state_->tunnel->machine_id).sessions;
  ASSERT_EQ(record.size(), 1u) << tunnel_log();
  const std::uint32_t session = listener_pid(remote);
  EXPECT_EQ(record[0].pid, session);
  EXPECT_EQ(record[0].start, start_ticks(session));
  EXPECT_EQ(process_name(session), "sshd");
  EXPECT_EQ(process_uid(session), ::getpwnam(server().user().c_str())->pw_uid);

  link.go_silent();
  ASSERT_TRUE(test::wait_until([&] { return ok("tunnel.status")["state"] == "다시 연결 대기"; }, 30s)) << tunnel_log();
  const auto noticed = std::chrono::steady_clock::now();
  EXPECT_NE(tunnel_log().find("ssh 종료 코드 255: Timeout, server 127.0.0.1 not responding."), std::string::npos)
      << tunnel_log();
  EXPECT_TRUE(process_runs(session));  // the server heard nothing
  // The link stays away until the next ssh is already waiting to get through.
  ASSERT_TRUE(test::wait_until([&] { return count(tunnel_log(), "ssh 실행(ssh) pid ") == 2; }, 30s)) << tunnel_log();
  link.come_back();
  const auto returned = std::chrono::steady_clock::now();

  ASSERT_TRUE(test::wait_until([&] { return test::echoes(remote, "back again"); }, 60s)) << tunnel_log();
  const auto back = std::chrono::steady_clock::now();
  auto seconds = [](auto span) { return std::chrono::duration_cast<std::chrono::milliseconds>(span).count() / 1000.0; };
  std::cout << "[ recovery ] echo " << seconds(back - returned) << " s after the link returned, "
            << seconds(back - noticed) << " s after ssh gave up on the silent link\n";
  const std::string log = tunnel_log();
  EXPECT_NE(
      log.find("ssh 종료 코드 255: Error: remote port forwarding failed for listen port " + std::to_string(remote)),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("되찾기: 이 PC 의 이전 연결(sshd pid " + std::to_string(session) + ")을 끝냈습니다"),
            std::string::npos)
      << log;
  EXPECT_FALSE(process_runs(session));
  EXPECT_EQ(test::ssh_with_forward(remote).size(), 1u);
}

// Whatever holds the port and is not this PC's recorded session is left alone, and the error
// says who holds it; the supervisor keeps retrying, looking at the holder at most once a minute.
TEST_F(TunnelLive, AHolderThatIsNotThisPcsRecordedSessionIsNeverEnded) {
  const passwd* account = ::getpwnam(server().user().c_str());
  ASSERT_TRUE(account);
  // A listener of the test user's own that is no sshd.
  auto start_user_listener = [&](int port) {
    platform::SpawnRequest request;
    request.program = "setpriv";
    request.args = {"--reuid=" + std::to_string(account->pw_uid), "--regid=" + std::to_string(account->pw_gid),
                    "--clear-groups", "/usr/bin/perl"};
    for (auto& arg : test::perl_listener_args(port)) request.args.push_back(arg);
    request.capture_stdout = request.capture_stderr = false;
    request.kill_with_parent = true;
    auto started = platform::spawn_process(request);
    EXPECT_TRUE(started);
    return started ? std::shared_ptr<platform::ChildProcess>(std::move(*started)) : nullptr;
  };

  struct Case {
    const char* holder;
    // Takes the port and writes this PC's record as the case needs; what the error names.
    std::function<std::string(int remote, std::function<bool()>& still_held)> hold;
  };
  std::unique_ptr<test::PortHolder> root_listener;
  std::shared_ptr<platform::ChildProcess> user_listener;
  std::vector<int> orphans;
  // Another PC's tunnel forwards to its own local port: the leftover clean-up, which ends ssh
  // clients with our very forward, does not take it for one of ours.
  test::EchoServer elsewhere;
  const Case cases[] = {
      {"a program of another account",
       [&](int remote, std::function<bool()>& still_held) {
         root_listener = std::make_unique<test::PortHolder>(remote);
         still_held = [&, remote] { return test::accepts_connections(remote); };
         return std::string("다른 계정(uid 0)의 프로그램");
       }},
      {"a program of the same account, recorded by its pid and start time",
       [&](int remote, std::function<bool()>& still_held) {
         user_listener = start_user_listener(remote);
         if (!user_listener) return std::string("(not started)");
         const std::uint32_t pid = user_listener->pid();
         EXPECT_TRUE(test::wait_until([&] { return listener_pid(remote) == pid; }));
         EXPECT_TRUE(record_own_session(config_for(remote), state_->tunnel->machine_id,
                                        {pid, start_ticks(pid), this_boot(), account->pw_uid, "sshd"}));
         still_held = [pid] { return process_runs(pid); };
         return "perl pid " + std::to_string(pid);
       }},
      {"another sshd session of the account, the record's pid with another start time",
       [&](int remote, std::function<bool()>& still_held) {
         orphans.push_back(start_orphan(remote, elsewhere.port()));
         EXPECT_TRUE(flows(remote));
         const std::uint32_t session = listener_pid(remote);
         EXPECT_TRUE(record_own_session(config_for(remote), state_->tunnel->machine_id,
                                        {session, start_ticks(session) + 1, this_boot(), account->pw_uid, "sshd"}));
         still_held = [&, remote, session] { return process_runs(session) && test::echoes(remote, "still theirs"); };
         return std::string("이 계정의 다른 ssh 접속 (이 PC 의 연결이 아님)");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.holder);
    const int remote = remote_port();
    std::function<bool()> still_held;
    const std::string named = c.hold(remote, still_held);
    const size_t log_start = tunnel_log().size();
    auto log = [&] { return tunnel_log().substr(log_start); };
    switch_on(remote);
    const std::string error = "원격 포트 " + std::to_string(remote) + " 를 다른 연결이 쓰고 있습니다: " + named;
    ASSERT_TRUE(test::wait_until([&] { return ok("tunnel.status")["error"] == error; })) << log();
    EXPECT_EQ(ok("tunnel.status")["state"], "다시 연결 대기");
    EXPECT_NE(log().find(" " + error + "\n"), std::string::npos) << log();
    // Retries go on (every second here), and none of them looks again within the minute.
    ASSERT_TRUE(test::wait_until([&] { return count(log(), "ssh 실행(ssh) pid ") >= 4; })) << log();
    EXPECT_EQ(count(log(), "되찾기: 서버에서 포트를 쥔 프로세스를 확인합니다"), 1u) << log();
    EXPECT_EQ(count(log(), "끝냈습니다"), 0u) << log();
    EXPECT_TRUE(still_held());
    ok("behavior.set", R"({"tunnel":false})");
    advance_clock(61s);  // the next case may look again
  }
  for (int orphan : orphans) platform::kill_process_tree(static_cast<std::uint32_t>(orphan));
}

// Only a refusal of the tunnel's own forward leads to the holder script; a refused login or a
// server that cannot be reached runs no second ssh at all.
TEST_F(TunnelLive, OtherFailuresNeverLookForTheHolder) {
  struct Case {
    const char* failure;
    std::function<void()> arrange;
    const char* message;
  };
  const Case cases[] = {
      {"refused login", [&] { server().set_authorized_keys(""); }, "Permission denied"},
      {"unreachable host", [&] { start_with(test::free_tcp_port()); }, "Connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    c.arrange();
    const int remote = remote_port();
    const size_t log_start = tunnel_log().size();
    switch_on(remote);
    ASSERT_TRUE(test::wait_until([&] { return count(tunnel_log().substr(log_start), "ssh 실행(ssh) pid ") >= 3; }))
        << tunnel_log();
    EXPECT_NE(ok("tunnel.status")["error"].get<std::string>().find(c.message), std::string::npos)
        << ok("tunnel.status");
    ok("behavior.set", R"({"tunnel":false})");
    EXPECT_EQ(tunnel_log().find("되찾기"), std::string::npos) << tunnel_log();
    const std::string calls = test::read_text(server().ssh_calls_log());
    EXPECT_EQ(calls.find("pelsor-holder"), std::string::npos) << calls;
  }
}

// The session a tunnel connection names over itself is the only one recorded as this PC's. Here the
// old session of another client holds the port, and while our ssh is still connecting (its link
// silent) another client of the same account logs in: its session began after our ssh did, and
// must never be taken for ours.
TEST_F(TunnelLive, AnotherClientLoggingInWhileOurSshConnectsIsNeverEnded) {
  const int remote = remote_port();
  test::EchoServer elsewhere;
  const int orphan = start_orphan(remote, elsewhere.port());  // another client's old session
  ASSERT_TRUE(flows(remote));
  const std::uint32_t old_holder = listener_pid(remote);

  test::LinkProxy link(server().port());
  start_with(link.port());
  link.go_silent();
  switch_on(remote);
  ASSERT_TRUE(test::wait_until([&] { return tunnel_log().find("ssh 실행(ssh) pid ") != std::string::npos; }));
  OtherClient second(client_login(server().port()));
  const auto theirs = second.session();
  ASSERT_TRUE(theirs);
  link.come_back();

  const std::string held = "원격 포트 " + std::to_string(remote) +
                           " 를 다른 연결이 쓰고 있습니다: 이 계정의 다른 ssh 접속 (이 PC 의 연결이 아님)";
  ASSERT_TRUE(test::wait_until([&] { return ok("tunnel.status")["error"] == held; }, 40s))
      << ok("tunnel.status") << tunnel_log();
  EXPECT_TRUE(ok("tunnel.status")["cause"].get<std::string>().starts_with(
      "서버의 원격 포트 " + std::to_string(remote) + " 를 다른 연결이 쓰고 있습니다(이 계정의 다른 ssh 접속"))
      << ok("tunnel.status");
  EXPECT_EQ(tunnel_log().find("끝냈습니다"), std::string::npos) << tunnel_log();
  EXPECT_TRUE(process_runs(theirs->pid) && start_ticks(theirs->pid) == theirs->start);
  EXPECT_TRUE(process_runs(old_holder));
  // Our own refused connection's session ended with it and is not kept.
  EXPECT_TRUE(recorded_sessions(remote).empty());
  platform::kill_process_tree(static_cast<std::uint32_t>(orphan));
}

// A ControlMaster of the user's ssh configuration would carry the tunnel over another client's
// connection, so that the session it names is that client's; and the holder's ssh over the
// tunnel's, hiding the tunnel's session from the list. Neither rides another connection.
TEST_F(TunnelLive, AControlMasterInTheSshConfigurationCarriesNoTunnel) {
  // A short folder: a control socket's path must fit the 108 bytes of a socket address.
  const std::filesystem::path masters = test::make_temp_dir("pt-cm");
  const std::filesystem::path config = home_.path() / "ssh_config";
  test::write_text(config, "Host *\n  ControlMaster auto\n  ControlPath " + (masters / "cm-%C").string() +
                               "\n  ControlPersist 60\n");
  test::EnvOverride env;
  env.set("PELSOR_TEST_SSH_CONFIG", config.string());
  OtherClient master(client_login(server().port()));
  const auto theirs = master.session();
  ASSERT_TRUE(theirs);
  ASSERT_FALSE(std::filesystem::is_empty(masters)) << "the other client did not become a master";

  const int remote = remote_port();
  switch_on(remote);
  ASSERT_TRUE(flows(remote)) << tunnel_log();
  ASSERT_TRUE(test::wait_until([&] { return !recorded_sessions(remote).empty(); })) << tunnel_log();
  const OwnSession ours = recorded_sessions(remote).back();
  EXPECT_EQ(ours.pid, listener_pid(remote));
  EXPECT_NE(ours.pid, theirs->pid);
  std::filesystem::remove_all(masters);

  // The holder's look lists both sessions: it ran in a connection of its own.
  auto reply = run_holder_script(config_for(remote), {}, {});
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_EQ(reply->kind, HolderReply::Kind::sessions);
  auto listed = [&](std::uint32_t pid) {
    return std::ranges::any_of(reply->sessions, [&](const ForwardHolder& s) { return s.pid == pid; });
  };
  EXPECT_TRUE(listed(ours.pid));
  EXPECT_TRUE(listed(theirs->pid));
}

// PCs that share one home folder (a network drive) keep their records apart: the second PC is
// refused the port the first one's tunnel holds, and ends nothing.
TEST_F(TunnelLive, TwoManagersSharingAHomeEndEachOthersSessionsNever) {
  state_->tunnel->machine_id = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
  const int remote = remote_port();
  switch_on(remote);
  ASSERT_TRUE(flows(remote)) << tunnel_log();
  ASSERT_TRUE(test::wait_until([&] { return !recorded_sessions(remote).empty(); })) << tunnel_log();
  const OwnSession first = recorded_sessions(remote).back();

  // The second PC starts from the same files, with its own machine id (this machine's).
  AppState second;
  load_settings(second, supervisor_thread_launcher());
  ASSERT_NE(second.tunnel->machine_id, state_->tunnel->machine_id);
  const std::string held = "원격 포트 " + std::to_string(remote) + " 를 다른 연결이 쓰고 있습니다: ";
  auto second_error = [&] {
    auto status = dispatch_command(second, "tunnel.status", nullptr);
    return status ? (*status)["error"].get<std::string>() : std::string();
  };
  EXPECT_TRUE(test::wait_until([&] { return second_error().starts_with(held); }, 40s))
      << second_error() << tunnel_log();
  configure_tunnel(second.tunnel, std::nullopt);

  EXPECT_EQ(tunnel_log().find("끝냈습니다"), std::string::npos) << tunnel_log();
  EXPECT_TRUE(process_runs(first.pid));
  EXPECT_TRUE(test::echoes(remote, "still the first PC's"));
  EXPECT_EQ(recorded_sessions(remote), std::vector{first});
}

// A key whose forced command runs in place of the tunnel's (here one that ends at once): the
// tunnel works with -N, and the takeover is off for that server, said once in the log.
TEST_F(TunnelLive, AForcedCommandTurnsTheTakeoverOffAndTheTunnelStillWorks) {
  server().set_authorized_keys("command=\"/bin/false\" " + test::read_text(key_.string() + ".pub"));
  const int remote = remote_port();
  switch_on(remote);
  const std::string off = "원격 포트 " + std::to_string(remote) +
                          " 되찾기 끔: 서버가 연결 확인 명령 대신 다른 명령을 실행합니다(종료 코드 1";
  ASSERT_TRUE(test::wait_until([&] { return count(tunnel_log(), off) == 1; })) << tunnel_log();
  ASSERT_TRUE(test::wait_until([&] { return count(tunnel_log(), "ssh 실행(ssh) pid ") == 2; })) << tunnel_log();
  ASSERT_TRUE(flows(remote)) << tunnel_log();
  auto running = test::ssh_with_forward(remote);
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(std::ranges::count(running[0].args, "-N"), 1) << "the tunnel's ssh runs no command there";

  // The next connection goes the same way without a word.
  ASSERT_TRUE(platform::kill_process_tree(running[0].pid));
  ASSERT_TRUE(test::wait_until([&] { return count(tunnel_log(), "ssh 실행(ssh) pid ") == 3; })) << tunnel_log();
  ASSERT_TRUE(flows(remote)) << tunnel_log();
  EXPECT_EQ(count(tunnel_log(), off), 1u) << tunnel_log();
  EXPECT_TRUE(recorded_sessions(remote).empty());
}

// Each way the tunnel fails in the field, made real here, is told by its own cause: in
// tunnel.status, in the tray's tooltip, and in tunnel.log beside ssh's own line.
TEST_F(TunnelLive, EachFaultIsToldByItsOwnCause) {
  test::EnvOverride env;
  struct Case {
    const char* fault;
    std::function<void(int remote)> arrange;
    TunnelCause cause;
  };
  std::unique_ptr<test::PortHolder> held;
  std::unique_ptr<test::PortHolder> silent;
  std::unique_ptr<test::LinkProxy> link;
  const auto other_key = home_.path() / "other_host_key";
  ASSERT_EQ(run_capture("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", other_key.string()}).exit_code, 0);
  const Case cases[] = {
      {"unknown name",
       [&](int) {
         // Resolved with no network at all, so that no name server is asked.
         env.set("PELSOR_TEST_SSH_NO_NETWORK", "1");
         start_with(server().port(), "pelsor-unknown.invalid");
         state_->tunnel->routes.first_address =
             [](const std::string&) -> std::expected<std::string, platform::OsError> {
           return std::unexpected(platform::OsError{-2, "Name or service not known"});
         };
       },
       TunnelCause::unknown_name},
      {"closed port", [&](int) { start_with(test::free_tcp_port()); }, TunnelCause::refused},
      {"silent port",
       [&](int) {
         const int port = test::free_tcp_port();
         silent = std::make_unique<test::PortHolder>(port);  // takes connections, never speaks
         start_with(port);
       },
       TunnelCause::no_answer},
      {"changed host key",
       [&](int) {
         test::write_text(server().known_hosts(), "[127.0.0.1]:" + std::to_string(server().port()) + " " +
                                                      test::read_text(other_key.string() + ".pub"));
         start_with(server().port());
       },
       TunnelCause::host_key_changed},
      {"unknown host key, not accepted", [&](int) { start_with(server().port(), "127.0.0.1", false); },
       TunnelCause::host_key_unknown},
      {"key not authorised",
       [&](int) {
         server().set_authorized_keys("");
         start_with(server().port());
       },
       TunnelCause::login_refused},
      {"port held",
       [&](int remote) {
         held = std::make_unique<test::PortHolder>(remote);
         start_with(server().port());
       },
       TunnelCause::port_held},
      {"link cut",
       [&](int remote) {
         link = std::make_unique<test::LinkProxy>(server().port());
         start_with(link->port());
         state_->tunnel->keep_alive = {1, 2};
         switch_on(remote);
         ASSERT_TRUE(flows(remote)) << tunnel_log();
         link->go_silent();
       },
       TunnelCause::dropped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    server().reset();
    server().set_authorized_keys(test::read_text(key_.string() + ".pub"));
    const int remote = remote_port();
    c.arrange(remote);
    if (HasFatalFailure()) return;
    const size_t log_start = tunnel_log().size();
    if (c.cause != TunnelCause::dropped) switch_on(remote);
    const std::string port_holder = "다른 계정(uid 0)의 프로그램";
    json status;
    ASSERT_TRUE(test::wait_until(
        [&] {
          status = ok("tunnel.status");
          return status["state"] == "다시 연결 대기" && !status["cause"].get<std::string>().empty() &&
                 (c.cause != TunnelCause::port_held || tunnel_log().find(port_holder, log_start) != std::string::npos);
        },
        40s))
        << status << tunnel_log().substr(log_start);
    const std::string cause = status["cause"];
    const auto active = [&] {
      std::lock_guard lock(state_->tunnel->mutex);
      return *state_->tunnel->active_config;
    }();
    EXPECT_EQ(cause, tunnel_cause_text(c.cause, active, 255, c.cause == TunnelCause::port_held ? port_holder : ""))
        << status;
    EXPECT_NE(tunnel_log().find(" 원인: " + cause + "\n", log_start), std::string::npos)
        << tunnel_log().substr(log_start);
    // The tray shows the cause's beginning (cut to what Windows keeps of a tooltip).
    TunnelTray tray;
    TunnelSnapshot snapshot = read_tunnel_snapshot(*state_);
    const std::string tooltip = tray.update(snapshot, std::chrono::steady_clock::now()).view.tooltip;
    EXPECT_TRUE(tooltip.starts_with("Pelsor · 다시 연결 대기 · " + cause.substr(0, 20))) << tooltip;
    ok("behavior.set", R"({"tunnel":false})");
    env.set("PELSOR_TEST_SSH_NO_NETWORK", "");
    held.reset();
    silent.reset();
    link.reset();
  }
}

// Two network namespaces of this test's own, joined by two links: the server's side, with sshd on
// an address of its own, and the PC's side, where the manager runs and its route to the server goes
// over the first link. Their addresses (198.18.0.0/15, set aside for tests) exist only inside the
// two namespaces; nothing leaves them.
class RouteLab {
 public:
  explicit RouteLab(const std::string& tag) : pc_("pt-pc-" + tag), server_("pt-srv-" + tag) {}
  ~RouteLab() {
    for (const auto& ns : {pc_, server_}) (void)run_capture("ip", {"netns", "del", ns});
  }
  // Why the namespaces could not be made (the test is skipped then), or nothing.
  std::optional<std::string> build() {
    const std::vector<std::vector<std::string>> steps{
        {"netns", "add", server_},
        {"netns", "add", pc_},
        {"-n", server_, "link", "set", "lo", "up"},
        {"-n", pc_, "link", "set", "lo", "up"},
        {"-n", server_, "addr", "add", std::string(kServer) + "/32", "dev", "lo"},
        {"link", "add", "pt-a", "netns", pc_, "type", "veth", "peer", "name", "pt-a", "netns", server_},
        {"link", "add", "pt-b", "netns", pc_, "type", "veth", "peer", "name", "pt-b", "netns", server_},
        {"-n", server_, "addr", "add", "198.18.1.1/24", "dev", "pt-a"},
        {"-n", server_, "addr", "add", "198.18.2.1/24", "dev", "pt-b"},
        {"-n", pc_, "addr", "add", "198.18.1.2/24", "dev", "pt-a"},
        {"-n", pc_, "addr", "add", "198.18.2.2/24", "dev", "pt-b"},
        {"-n", server_, "link", "set", "pt-a", "up"},
        {"-n", server_, "link", "set", "pt-b", "up"},
        {"-n", pc_, "link", "set", "pt-a", "up"},
        {"-n", pc_, "link", "set", "pt-b", "up"},
        {"-n", pc_, "route", "add", std::string(kServer), "via", "198.18.1.1", "dev", "pt-a"},
    };
    for (const auto& step : steps) {
      if (auto done = run_capture("ip", step); done.exit_code != 0)
        return "ip " + step[0] + " ...: " + outcome_detail(done);
    }
    return std::nullopt;
  }
  // Runs `ip` in the PC's namespace.
  ProcessOutcome pc_ip(std::vector<std::string> args) {
    args.insert(args.begin(), {"-n", pc_});
    return run_capture("ip", args);
  }
  // The arguments that run a program in a namespace.
  std::vector<std::string> in_pc(const std::string& program) const { return {"netns", "exec", pc_, program}; }
  std::vector<std::string> in_server(const std::string& program) const { return {"netns", "exec", server_, program}; }

  static constexpr const char* kServer = "198.18.9.1";

 private:
  std::string pc_, server_;
};

// A healthy tunnel stays up when an unrelated interface and address appear on the PC; it is
// replaced when the route to its server moves to another link.
TEST_F(TunnelLive, OnlyAChangeOfTheRouteToTheServerRestartsTheTunnel) {
  RouteLab lab(std::to_string(::getpid()));
  if (auto refused = lab.build()) GTEST_SKIP() << "no network namespaces here: " << *refused;

  // A second sshd of the test server's own configuration, on the server's address in its namespace.
  const int ssh_port = test::free_tcp_port();
  platform::SpawnRequest sshd;
  sshd.program = "ip";
  sshd.args = lab.in_server("/usr/sbin/sshd");
  for (const std::string& arg :
       {std::string("-D"), std::string("-f"), (server().folder() / "sshd_config").string(), std::string("-o"),
        "ListenAddress=" + std::string(RouteLab::kServer), std::string("-o"), "Port=" + std::to_string(ssh_port),
        std::string("-E"), (home_.path() / "sshd-lab.log").string()})
    sshd.args.push_back(arg);
  sshd.capture_stdout = sshd.capture_stderr = false;
  sshd.kill_with_parent = true;
  auto server_process = platform::spawn_process(sshd);
  ASSERT_TRUE(server_process) << server_process.error().text;

  // The headless manager in the PC's namespace, with the tunnel through that server.
  test::TempRuntime runtime;
  test::EnvOverride env;
  env.set("USERNAME", "tester");
  const int remote = remote_port();
  start_with(ssh_port, RouteLab::kServer);
  test::write_text(home_.data_dir() / "manager.toml",
                   "tunnel_enabled = true\ntunnel_via = 'gw'\ntunnel_remote_port = " + std::to_string(remote) +
                       "\ntunnel_local_port = " + std::to_string(echo_.port()) + "\n");
  platform::SpawnRequest request;
  request.program = "ip";
  request.args = lab.in_pc(PELSOR_MANAGER_PATH);
  request.args.push_back("--headless");
  request.extra_env = {
      {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}};
  request.capture_stdout = false;
  request.kill_with_parent = true;
  auto manager = platform::spawn_process(request);
  ASSERT_TRUE(manager) << manager.error().text;
  test::ProgramResult status;
  auto connected = [&] {
    status = test::run_pelsor_cmd({"tunnel.status"});
    return status.out.find(R"("state":"연결됨)") != std::string::npos;
  };
  ASSERT_TRUE(test::wait_until(connected, 30s)) << status << tunnel_log();
  ASSERT_TRUE(test::wait_until([&] { return count(tunnel_log(), "을 쥘 이 연결의 서버 세션 기록: ") == 1; }))
      << tunnel_log();

  // An unrelated interface with an address, and another address on the loopback interface.
  for (const auto& step : std::vector<std::vector<std::string>>{
           {"link", "add", "pt-other", "type", "veth", "peer", "name", "pt-other-end"},
           {"addr", "add", "198.18.60.1/24", "dev", "pt-other"},
           {"link", "set", "pt-other", "up"},
           {"addr", "add", "198.18.50.1/32", "dev", "lo"}}) {
    auto done = lab.pc_ip(step);
    ASSERT_EQ(done.exit_code, 0) << outcome_detail(done);
  }
  const std::string kept =
      "네트워크가 바뀜: 서버 " + std::string(RouteLab::kServer) + " 로 가는 경로는 그대로라 연결을 유지합니다";
  ASSERT_TRUE(test::wait_until([&] { return tunnel_log().find(kept) != std::string::npos; })) << tunnel_log();
  EXPECT_EQ(count(tunnel_log(), "ssh 실행(ssh) pid "), 1u) << tunnel_log();
  EXPECT_EQ(tunnel_log().find("터널 다시 연결"), std::string::npos) << tunnel_log();
  EXPECT_TRUE(connected()) << status;

  // The route to the server moves to the other link: the tunnel is replaced and comes back.
  auto moved = lab.pc_ip({"route", "replace", RouteLab::kServer, "via", "198.18.2.1", "dev", "pt-b"});
  ASSERT_EQ(moved.exit_code, 0) << outcome_detail(moved);
  ASSERT_TRUE(test::wait_until([&] {
    return tunnel_log().find("터널 다시 연결: 서버 " + std::string(RouteLab::kServer) +
                             " 로 가는 경로가 바뀜 (198.18.1.2, ") != std::string::npos;
  })) << tunnel_log();
  EXPECT_NE(tunnel_log().find("게이트웨이 198.18.1.1 → 198.18.2.2, "), std::string::npos) << tunnel_log();
  EXPECT_TRUE(test::wait_until([&] { return count(tunnel_log(), "ssh 실행(ssh) pid ") == 2; })) << tunnel_log();
  EXPECT_TRUE(test::wait_until(connected, 30s)) << status << tunnel_log();

  ASSERT_EQ(::kill(static_cast<pid_t>((*manager)->pid()), SIGTERM), 0);
  EXPECT_EQ((*manager)->wait(), 0);
}

}  // namespace
}  // namespace pelsor
