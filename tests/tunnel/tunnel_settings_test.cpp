#include "tunnel/tunnel_settings.h"
#include "tunnel/takeover.h"

#include <gtest/gtest.h>

#include "support/app_fixture.h"

namespace pelsor {
namespace {

using namespace std::chrono_literals;

struct Launch {
  TunnelConfig config;
  std::uint64_t generation;
};

// Records what would be started instead of running ssh.
class TunnelSettings : public test::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    write_hosts(
        "[[host]]\nname = 'pc'\nkind = 'local'\n"
        "[[host]]\nname = ' gw '\nkind = 'ssh'\nhost = ' gw.example '\nuser = 'me'\nport = 2222\n"
        "identity_file = '/k/id'\naccept_new_host_key = true\n"
        "[[host]]\nname = 'hop'\nkind = 'ssh'\nhost = 'h'\nuser = 'me'\njump = 'gw'\n"
        "[[host]]\nname = 'dash'\nkind = 'ssh'\nhost = 'h'\nuser = '-oProxyCommand=x'\n"
        "[[host]]\nname = 'space'\nkind = 'ssh'\nhost = 'a b'\nuser = 'me'\n"
        "[[host]]\nname = 'badport'\nkind = 'ssh'\nhost = 'h'\nuser = 'me'\n");
    load([this](std::shared_ptr<TunnelState>, TunnelConfig config, std::uint64_t generation) {
      launches_.push_back({config, generation});
    });
  }
  std::vector<Launch> launches_;
};

TEST_F(TunnelSettings, ProblemsKeepTheTunnelOff) {
  struct Case {
    const char* via;
    const char* problem;
  } cases[] = {
      {"", "터널 설정 오류: 터널 서버를 고르세요"},
      {"nope", "터널 설정 오류: `nope` 호스트가 목록에 없습니다"},
      {"pc", "터널 설정 오류: `pc` 는 ssh 호스트가 아닙니다"},
      {"hop", "터널 설정 오류: `hop` 는 다른 호스트를 경유합니다. 바로 접속하는 서버를 고르세요"},
      {"dash", "터널 설정 오류: `dash` 의 주소나 사용자 이름이 올바르지 않습니다"},
      {"space", "터널 설정 오류: `space` 의 주소나 사용자 이름이 올바르지 않습니다"},
  };
  for (const auto& c : cases) {
    json data = ok("behavior.set", json{{"tunnel", true}, {"tunnelVia", c.via}}.dump());
    EXPECT_EQ(data["tunnel"], true);
    json status = ok("tunnel.status");
    EXPECT_EQ(status, json({{"state", "설정 확인 필요"}, {"error", c.problem}, {"cause", ""}, {"target", nullptr}}))
        << c.via;
    EXPECT_NE(log_text("tunnel.log").find(c.problem), std::string::npos) << c.via;
  }
  EXPECT_TRUE(launches_.empty());
}

TEST_F(TunnelSettings, ConfigComesFromTheTrimmedHost) {
  ok("behavior.set", R"({"tunnel":true,"tunnelVia":"gw","tunnelPort":23000})");
  ASSERT_EQ(launches_.size(), 1u);
  TunnelConfig expected{"gw.example", "me", "/k/id", 2222, 23000, 22, true};
  EXPECT_EQ(launches_[0].config, expected);
  // Where the server runs no command of ours, -N; else the command that names the session.
  const std::vector<std::string> login{"-T",
                                       "-o",
                                       "BatchMode=yes",
                                       "-o",
                                       "ConnectTimeout=10",
                                       "-o",
                                       "ServerAliveInterval=30",
                                       "-o",
                                       "ServerAliveCountMax=3",
                                       "-o",
                                       "ControlMaster=no",
                                       "-o",
                                       "ControlPath=none",
                                       "-o",
                                       "StrictHostKeyChecking=accept-new",
                                       "-i",
                                       "/k/id",
                                       "-o",
                                       "ExitOnForwardFailure=yes",
                                       "-R",
                                       "127.0.0.1:23000:127.0.0.1:22",
                                       "-p",
                                       "2222",
                                       "me@gw.example"};
  std::vector<std::string> plain{"-N"};
  plain.insert(plain.end(), login.begin(), login.end());
  EXPECT_EQ(tunnel_ssh_args(expected, {}, TunnelCommand::none), plain);
  std::vector<std::string> naming = login;
  naming.push_back(tunnel_session_command());
  EXPECT_EQ(tunnel_ssh_args(expected), naming);
  json status = ok("tunnel.status");
  EXPECT_EQ(status["state"], "연결 중");
  EXPECT_EQ(status["target"], "me@gw.example:2222 → 127.0.0.1:23000");
  EXPECT_NE(log_text("tunnel.log").find("터널 시작: me@gw.example:2222 -R 127.0.0.1:23000:127.0.0.1:22"),
            std::string::npos);
}

TEST_F(TunnelSettings, SameSettingsRestartNothingAndPortChangeRestarts) {
  ok("behavior.set", R"({"tunnel":true,"tunnelVia":"gw"})");
  std::string log = log_text("tunnel.log");
  ok("behavior.set", R"({"tunnelVia":" gw "})");
  ok("hosts.save", R"({"original":"pc","host":{"shell":"sh"}})");  // re-applied after the write
  EXPECT_EQ(launches_.size(), 1u);
  EXPECT_EQ(log_text("tunnel.log"), log);
  ok("behavior.set", R"({"tunnelPort":"24000"})");
  ASSERT_EQ(launches_.size(), 2u);
  EXPECT_GT(launches_[1].generation, launches_[0].generation);
  EXPECT_EQ(launches_[1].config.remote_port, 24000);
}

TEST_F(TunnelSettings, DeletingTheTunnelHostIsReported) {
  ok("behavior.set", R"({"tunnel":true,"tunnelVia":"badport"})");
  EXPECT_EQ(launches_.back().config.port, 22);  // an empty port means the default
  ok("hosts.delete", R"({"name":"badport"})");
  json status = ok("tunnel.status");
  EXPECT_EQ(status["state"], "설정 확인 필요");
  EXPECT_EQ(status["error"], "터널 설정 오류: `badport` 호스트가 목록에 없습니다");
  EXPECT_NE(log_text("tunnel.log").find("터널 끔"), std::string::npos);
}

TEST_F(TunnelSettings, SwitchingOffLogsOnce) {
  ok("behavior.set", R"({"tunnel":true,"tunnelVia":"gw"})");
  ok("behavior.set", R"({"tunnel":false})");
  ok("behavior.set", R"({"tunnel":false})");
  std::string log = log_text("tunnel.log");
  size_t first = log.find("터널 끔");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("터널 끔", first + 1), std::string::npos);
  EXPECT_EQ(ok("tunnel.status"), json({{"state", "꺼짐"}, {"error", ""}, {"cause", ""}, {"target", nullptr}}));
}

// pelsor-cmd's state runs no tunnel: the settings are recorded and shown, nothing is logged.
class RecordedTunnel : public test::AppFixture {};

TEST_F(RecordedTunnel, SettingsAreShownButNothingIsLogged) {
  ok("behavior.set", R"({"tunnel":true,"tunnelVia":""})");
  EXPECT_EQ(ok("tunnel.status")["error"], "터널 설정 오류: 터널 서버를 고르세요");
  write_hosts("[[host]]\nname = 'gw'\nkind = 'ssh'\nhost = 'h'\nuser = 'u'\n");
  load();
  ok("behavior.set", R"({"tunnelVia":"gw"})");
  EXPECT_EQ(ok("tunnel.status")["state"], "연결 중");
  ok("behavior.set", R"({"tunnel":false})");
  EXPECT_FALSE(std::filesystem::exists(home_.data_dir() / "tunnel.log"));
}

TEST(TunnelStateText, ConnectedOnlyAfterFiveSeconds) {
  struct Case {
    std::optional<std::chrono::steady_clock::duration> running;
    const char* shown;
  } cases[] = {
      {std::nullopt, "다시 연결 대기"}, {3s, "다시 연결 대기"},   {5s, "연결됨"}, {59s, "연결됨"},
      {60s, "연결됨 (1분째)"},          {125s, "연결됨 (2분째)"},
  };
  for (const auto& c : cases) EXPECT_EQ(tunnel_state_text(c.running, "다시 연결 대기"), c.shown);
}

}  // namespace
}  // namespace pelsor
