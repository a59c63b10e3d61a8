// The reverse tunnel against a real sshd, with real traffic through the forward.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>

#include <pwd.h>
#include <atomic>
#include <iostream>
#include <sstream>

#include "platform/process.h"
#include "platform/process_list.h"
#include "proc/runner.h"
#include "support/app_fixture.h"
#include "support/env_override.h"
#include "support/run_program.h"
#include "support/sshd.h"
#include "support/tcp.h"
#include "support/wait_until.h"
#include "tunnel/takeover.h"
#include "tunnel/tunnel_settings.h"

namespace pelsor {
namespace {

using namespace std::chrono_literals;

// The start time of a process in clock ticks since boot: field 22 of /proc/<pid>/stat.
std::uint64_t start_ticks(std::uint32_t pid) {
  std::string stat = test::read_text("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(") ") + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;
  return std::stoull(field);
}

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
  void start_with(int ssh_port) {
    write_hosts(
        "[[host]]\nname = 'pc'\nkind = 'local'\n"
        "[[host]]\nname = 'gw'\nkind = 'ssh'\nhost = '127.0.0.1'\nport = " +
        std::to_string(ssh_port) + "\nuser = '" + server().user() + "'\nidentity_file = '" + key_.string() +
        "'\naccept_new_host_key = true\n");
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
    for (auto& a : tunnel_ssh_args(config)) args.push_back(a);
    auto started = run_capture("sh", args);
    return std::stoi(started.stdout_text);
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
  EXPECT_EQ(ok("tunnel.status"), json({{"state", "꺼짐"}, {"error", ""}, {"target", nullptr}}));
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
  ASSERT_TRUE(test::wait_until([&] { return tunnel_log().find("을 쥔 서버 프로세스 기록: ") != std::string::npos; }))
      << tunnel_log();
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
    return status.out.starts_with(R"({"data":{"error":"","state":"연결됨)");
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
    return tunnel_log().find("을 쥔 서버 프로세스 기록: sshd pid ") != std::string::npos;
  })) << tunnel_log();
  TunnelConfig config = config_for(remote);
  config.port = static_cast<std::uint16_t>(link.port());
  const auto record = load_holder_record(config);
  ASSERT_TRUE(record) << test::read_text(holder_record_path());
  const std::uint32_t session = listener_pid(remote);
  EXPECT_EQ(record->pid, session);
  EXPECT_EQ(record->start, start_ticks(session));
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
         EXPECT_TRUE(
             save_holder_record({"127.0.0.1", server().user(), static_cast<std::uint16_t>(server().port()),
                                 static_cast<std::uint16_t>(remote), pid, start_ticks(pid), "sshd", account->pw_uid}));
         still_held = [pid] { return process_runs(pid); };
         return "perl pid " + std::to_string(pid);
       }},
      {"another sshd session of the account, the record's pid with another start time",
       [&](int remote, std::function<bool()>& still_held) {
         orphans.push_back(start_orphan(remote, elsewhere.port()));
         EXPECT_TRUE(flows(remote));
         const std::uint32_t session = listener_pid(remote);
         EXPECT_TRUE(save_holder_record({"127.0.0.1", server().user(), static_cast<std::uint16_t>(server().port()),
                                         static_cast<std::uint16_t>(remote), session, start_ticks(session) + 1, "sshd",
                                         account->pw_uid}));
         still_held = [&, remote, session] { return process_runs(session) && test::echoes(remote, "still theirs"); };
         return std::string("이 계정의 다른 ssh 접속 (이 PC 의 기록과 다른 연결)");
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

}  // namespace
}  // namespace pelsor
