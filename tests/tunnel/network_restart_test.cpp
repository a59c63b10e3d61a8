// Network changes and wake-ups replace the tunnel's ssh once things have settled.
#include "tunnel/network_restart.h"

#include <gtest/gtest.h>

#include "support/app_fixture.h"
#include "support/wait_until.h"

namespace pelsor {
namespace {

using namespace std::chrono_literals;
using platform::NetworkEvent;
using Clock = RestartDebounce::Clock;

TEST(RestartDebounce, RestartsOnceAfterTheLastEventOfABurst) {
  const Clock::time_point t0{};
  RestartDebounce debounce(2s);
  EXPECT_FALSE(debounce.take_due(t0));
  debounce.note(NetworkEvent::changed, t0);
  debounce.note(NetworkEvent::changed, t0 + 1500ms);
  EXPECT_EQ(debounce.due(), t0 + 3500ms);
  EXPECT_FALSE(debounce.take_due(t0 + 3s));  // 2 s after the first event, but not after the last
  EXPECT_EQ(debounce.take_due(t0 + 3500ms), NetworkEvent::changed);
  EXPECT_FALSE(debounce.due());
  EXPECT_FALSE(debounce.take_due(t0 + 10s));
}

TEST(RestartDebounce, AWakeUpInTheBurstNamesTheRestart) {
  const Clock::time_point t0{};
  RestartDebounce debounce(2s);
  debounce.note(NetworkEvent::resumed, t0);
  debounce.note(NetworkEvent::changed, t0 + 1s);
  EXPECT_EQ(debounce.take_due(t0 + 3s), NetworkEvent::resumed);
  // The next burst starts afresh.
  debounce.note(NetworkEvent::changed, t0 + 20s);
  EXPECT_EQ(debounce.take_due(t0 + 22s), NetworkEvent::changed);
}

// The system's watch replaced by the test: it keeps the handler, through which the test reports.
class NetworkRestartTest : public test::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    write_hosts("[[host]]\nname = 'gw'\nkind = 'ssh'\nhost = 'gw.example'\nuser = 'me'\n");
    load([this](std::shared_ptr<TunnelState>, TunnelConfig, std::uint64_t) { ++launches_; });
  }

  NetworkWatcher fake_watch() {
    return [this](platform::NetworkHandler handler) -> std::expected<platform::NetworkWatchHandle, platform::OsError> {
      handler_ = std::move(handler);
      return platform::NetworkWatchHandle();
    };
  }

  std::size_t restart_lines(const std::string& reason) const {
    const std::string log = log_text("tunnel.log");
    const std::string line = "터널 다시 연결: " + reason + "\n";
    std::size_t count = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
    return count;
  }

  bool restart_requested() {
    std::lock_guard lock(state_->tunnel->mutex);
    return state_->tunnel->restart_requested;
  }

  int launches_ = 0;
  platform::NetworkHandler handler_;
};

TEST_F(NetworkRestartTest, ABurstOfEventsRestartsTheRunningTunnelOnce) {
  ok("behavior.set", R"({"tunnel":true,"tunnelVia":"gw"})");
  ASSERT_EQ(launches_, 1);
  {
    NetworkRestart restart(state_->tunnel, fake_watch());
    ASSERT_TRUE(handler_);
    handler_(NetworkEvent::changed);
    handler_(NetworkEvent::changed);
    handler_(NetworkEvent::changed);
    EXPECT_TRUE(test::wait_until([&] { return restart_lines("네트워크가 바뀜") > 0; })) << log_text("tunnel.log");
    EXPECT_TRUE(restart_requested());
  }  // nothing is pending any more once it has stopped
  EXPECT_EQ(restart_lines("네트워크가 바뀜"), 1u);
  // The same supervisor goes on: a restart is no new configuration.
  EXPECT_EQ(launches_, 1);
}

TEST_F(NetworkRestartTest, NothingHappensWhileTheTunnelIsOff) {
  {
    NetworkRestart restart(state_->tunnel, fake_watch(), 10ms);
    handler_(NetworkEvent::resumed);
    restart.report(NetworkEvent::changed);
  }
  EXPECT_EQ(log_text("tunnel.log").find("터널 다시 연결"), std::string::npos);
  EXPECT_FALSE(restart_requested());
}

TEST_F(NetworkRestartTest, WithoutTheSystemsWatchReportedWakeUpsStillCount) {
  ok("behavior.set", R"({"tunnel":true,"tunnelVia":"gw"})");
  NetworkRestart restart(
      state_->tunnel, [](platform::NetworkHandler) -> std::expected<platform::NetworkWatchHandle, platform::OsError> {
        return std::unexpected(platform::OsError{97, "no netlink (os error 97)"});
      });
  EXPECT_NE(log_text("tunnel.log").find("네트워크 변화 감시를 시작하지 못했다: no netlink (os error 97)\n"),
            std::string::npos);
  restart.report(NetworkEvent::resumed);
  EXPECT_TRUE(test::wait_until([&] { return restart_lines("절전에서 깨어남") == 1; })) << log_text("tunnel.log");
}

// The tunnel's own path decides: a running ssh is replaced only when the route to its server moved
// or its source address went; a wake-up replaces it whatever the routes say.
TEST_F(NetworkRestartTest, OnlyAChangeOfTheTunnelsOwnPathRestartsARunningSsh) {
  ok("behavior.set", R"({"tunnel":true,"tunnelVia":"gw"})");
  const platform::RoutePath before{"192.0.2.10", 3, "192.0.2.1"};
  struct Case {
    const char* what;
    std::expected<platform::RoutePath, platform::OsError> now;
    bool own_source;
    std::optional<TunnelPath> path;  // as the supervisor saw it when ssh started
    bool running;
    std::optional<std::string> reason;  // nothing: no restart
  };
  const TunnelPath known{"198.51.100.7", before};
  const Case cases[] = {
      {"an address elsewhere, the route unchanged", before, true, known, true, std::nullopt},
      {"another interface", platform::RoutePath{"192.0.2.10", 4, "192.0.2.1"}, true, known, true,
       "서버 198.51.100.7 로 가는 경로가 바뀜 (192.0.2.10, 인터페이스 3, 게이트웨이 192.0.2.1 → 192.0.2.10, 인터페이스 "
       "4, "
       "게이트웨이 192.0.2.1)"},
      {"another gateway", platform::RoutePath{"192.0.2.10", 3, "192.0.2.254"}, true, known, true,
       "서버 198.51.100.7 로 가는 경로가 바뀜 (192.0.2.10, 인터페이스 3, 게이트웨이 192.0.2.1 → 192.0.2.10, 인터페이스 "
       "3, "
       "게이트웨이 192.0.2.254)"},
      {"another source address", platform::RoutePath{"192.0.2.11", 3, "192.0.2.1"}, true, known, true,
       "서버 198.51.100.7 로 가는 경로가 바뀜 (192.0.2.10, 인터페이스 3, 게이트웨이 192.0.2.1 → 192.0.2.11, 인터페이스 "
       "3, "
       "게이트웨이 192.0.2.1)"},
      {"no route any more", std::unexpected(platform::OsError{101, "Network is unreachable (os error 101)"}), true,
       known, true,
       "서버 198.51.100.7 로 가는 경로가 바뀜 (192.0.2.10, 인터페이스 3, 게이트웨이 192.0.2.1 → 경로 없음)"},
      {"ssh's own address gone", before, false, known, true, "이 PC 의 주소 192.0.2.10 가 없어짐"},
      {"a path never learnt", before, true, std::nullopt, true, std::nullopt},
      {"a route where there was none", before, true, TunnelPath{"198.51.100.7", std::nullopt}, true,
       "서버 198.51.100.7 로 가는 경로가 바뀜 (경로 없음 → 192.0.2.10, 인터페이스 3, 게이트웨이 192.0.2.1)"},
      {"waiting to reconnect: start now", before, true, known, false, "네트워크가 바뀜"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard lock(state_->tunnel->mutex);
      state_->tunnel->path = c.path;
      state_->tunnel->ssh_started = c.running ? std::optional(Clock::now()) : std::nullopt;
      state_->tunnel->routes.route_to = [&](const std::string& address) {
        EXPECT_EQ(address, "198.51.100.7");
        return c.now;
      };
      state_->tunnel->routes.is_own_address = [&](const std::string& address) {
        EXPECT_EQ(address, "192.0.2.10");
        return c.own_source;
      };
    }
    EXPECT_EQ(tunnel_path_change(*state_->tunnel), c.reason);
  }

  // Through the watch, after the quiet time: an unchanged path restarts nothing, a wake-up does.
  {
    std::lock_guard lock(state_->tunnel->mutex);
    state_->tunnel->path = known;
    state_->tunnel->ssh_started = Clock::now();
    state_->tunnel->routes.route_to = [&](const std::string&) { return before; };
    state_->tunnel->routes.is_own_address = [](const std::string&) { return true; };
  }
  NetworkRestart restart(state_->tunnel, fake_watch(), 10ms);
  handler_(NetworkEvent::changed);
  handler_(NetworkEvent::resumed);
  EXPECT_TRUE(test::wait_until([&] { return restart_lines("절전에서 깨어남") == 1; })) << log_text("tunnel.log");
  handler_(NetworkEvent::changed);
  EXPECT_FALSE(
      test::wait_until([&] { return restart_lines("절전에서 깨어남") + restart_lines("네트워크가 바뀜") > 1; }, 200ms))
      << log_text("tunnel.log");
}

}  // namespace
}  // namespace pelsor
