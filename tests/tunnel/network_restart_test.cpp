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
  EXPECT_EQ(debounce.take_due(t0 + 3500ms), "네트워크가 바뀜");
  EXPECT_FALSE(debounce.due());
  EXPECT_FALSE(debounce.take_due(t0 + 10s));
}

TEST(RestartDebounce, AWakeUpInTheBurstNamesTheRestart) {
  const Clock::time_point t0{};
  RestartDebounce debounce(2s);
  debounce.note(NetworkEvent::resumed, t0);
  debounce.note(NetworkEvent::changed, t0 + 1s);
  EXPECT_EQ(debounce.take_due(t0 + 3s), "절전에서 깨어남");
  // The next burst starts afresh.
  debounce.note(NetworkEvent::changed, t0 + 20s);
  EXPECT_EQ(debounce.take_due(t0 + 22s), "네트워크가 바뀜");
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

}  // namespace
}  // namespace pelsor
