// The reverse tunnel against a real sshd, with real traffic through the forward.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>

#include <atomic>
#include <iostream>

#include "platform/process.h"
#include "platform/process_list.h"
#include "proc/runner.h"
#include "support/app_fixture.h"
#include "support/env_override.h"
#include "support/run_program.h"
#include "support/sshd.h"
#include "support/tcp.h"
#include "support/wait_until.h"
#include "tunnel/tunnel_settings.h"

namespace pelsor {
namespace {

using namespace std::chrono_literals;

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
    write_hosts(
        "[[host]]\nname = 'pc'\nkind = 'local'\n"
        "[[host]]\nname = 'gw'\nkind = 'ssh'\nhost = '127.0.0.1'\nport = " +
        std::to_string(server().port()) + "\nuser = '" + server().user() + "'\nidentity_file = '" + key_.string() +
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
  std::string error = ok("tunnel.status")["error"];
  EXPECT_NE(error.find("remote port forwarding failed"), std::string::npos) << error;
  EXPECT_NE(tunnel_log().find(": " + error), std::string::npos);
  EXPECT_TRUE(test::wait_until([&] { return count(tunnel_log(), "ssh 실행(ssh) pid ") == 2; }, 30s));
}

TEST_F(TunnelLive, LeftoverWithTheSameForwardIsKilledOthersAreNot) {
  int remote = remote_port(), other = remote_port();
  // Started the way an earlier run would have left them: not children of this process.
  auto start_orphan = [&](int port) {
    TunnelConfig config{"127.0.0.1",
                        server().user(),
                        key_.string(),
                        static_cast<std::uint16_t>(server().port()),
                        static_cast<std::uint16_t>(port),
                        static_cast<std::uint16_t>(echo_.port()),
                        true};
    std::vector<std::string> args{"-c", "ssh \"$@\" </dev/null >/dev/null 2>&1 & echo $!", "sh"};
    for (auto& a : tunnel_ssh_args(config)) args.push_back(a);
    auto started = run_capture("sh", args);
    return std::stoi(started.stdout_text);
  };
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

}  // namespace
}  // namespace pelsor
