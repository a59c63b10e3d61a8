// The desktop core driven through a fake front end that writes down what it is asked to do: the
// tray menu, stealth mode, the quit with a running tunnel, the behaviour refresh, a notification
// area that restarts, comes late or never, and a page that fails, is lost or meets a runtime update.
#include "app/desktop_core.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/app_fixture.h"
#include "tunnel/tunnel.h"

namespace pelsor {
namespace {

using namespace std::chrono_literals;
using Clock = DesktopCore::Clock;
using Calls = std::vector<std::string>;

// Writes each request of the core as one line; the tray and the page answer as told.
struct FakeFrontEnd {
  Calls calls;
  std::deque<bool> tray_answers;          // one per try at the tray; true when empty
  bool mark = false;                      // the stealth item's mark
  std::deque<std::string> page_failures;  // one per restart; success when empty
  std::function<void()> on_end_loop;

  FrontEnd front_end() {
    return {
        .reveal_window = [this] { calls.emplace_back("reveal"); },
        .hide_window = [this] { calls.emplace_back("hide"); },
        .set_taskbar_entry = [this](bool shown) { calls.push_back(shown ? "taskbar on" : "taskbar off"); },
        .run_page_script = [this](const std::string& script) { calls.push_back("script " + script); },
        .add_tray = [this](bool stealth) -> std::expected<void, std::string> {
          const bool made = tray_answers.empty() || tray_answers.front();
          if (!tray_answers.empty()) tray_answers.pop_front();
          if (!made) return std::unexpected(std::string("no area"));
          mark = stealth;
          calls.push_back(stealth ? "tray marked" : "tray");
          return {};
        },
        .tray =
            {
                .remove = [this] { calls.emplace_back("remove tray"); },
                .stealth_mark = [this] { return mark; },
                .set_stealth_mark =
                    [this](bool on) {
                      mark = on;
                      calls.push_back(on ? "mark on" : "mark off");
                    },
                .show_view = [](const TrayView&) {},
            },
        .show_notice = [this](const TrayNotice& notice) { calls.push_back("notice " + notice.title); },
        .show_box = [this](const std::string& text) { calls.push_back("box " + text); },
        .end_loop =
            [this] {
              if (on_end_loop) on_end_loop();
              calls.emplace_back("end loop");
            },
        .show_page_lost = [this](const std::string& text) { calls.push_back("page lost " + text); },
        .restart_page = [this](PageRestart kind) -> std::expected<void, std::string> {
          calls.emplace_back(kind == PageRestart::after_update ? "restart page after update" : "restart page");
          if (page_failures.empty()) return {};
          std::string failure = page_failures.front();
          page_failures.pop_front();
          return std::unexpected(failure);
        },
    };
  }
};

class DesktopCoreTest : public ::testing::Test, protected test::AppHarness {
 protected:
  void SetUp() override {
    load([this](auto...) { ++launches_; });
  }

  // A core over the loaded state; `background` as from --background.
  DesktopCore& make(bool background = true) {
    run_.emplace(std::shared_ptr<AppState>(std::shared_ptr<AppState>{}, state_.get()));
    DesktopOptions options;
    options.background = background;
    options.post = [this](UserEvent event) { posted_.push_back(std::move(event)); };
    options.tray_wait = 5s;
    options.login_session = "this logon";
    options.set_autostart = [this](bool on) -> std::expected<void, std::string> {
      fake_.calls.push_back(on ? "autostart on" : "autostart off");
      if (autostart_failure_.empty()) return {};
      return std::unexpected(autostart_failure_);
    };
    core_.emplace(*run_, fake_.front_end(), std::move(options));
    return *core_;
  }

  // Started, with the calls of the start forgotten.
  DesktopCore& started(bool background = true) {
    make(background).start_loop(start_);
    fake_.calls.clear();
    return *core_;
  }

  void send(UserEvent event) { core_->handle(event, now_); }
  void choose(std::string_view item) { send(MenuItemEvent{std::string(item)}); }

  bool saved_stealth() { return ok("behavior.get")["stealth"].get<bool>(); }

  void start_tunnel() {
    std::lock_guard lock(state_->mutex);
    configure_tunnel(state_->tunnel, TunnelConfig{.host = "relay.example", .user = "me", .identity = "key"});
  }
  bool tunnel_on() {
    std::lock_guard lock(state_->tunnel->mutex);
    return state_->tunnel->active_config.has_value();
  }

  void write_record(const std::string& text) { test::write_text(home_.data_dir() / kTrayRecordName, text); }
  std::string record() { return test::read_text(home_.data_dir() / kTrayRecordName); }

  FakeFrontEnd fake_;
  std::optional<ManagerRun> run_;
  std::optional<DesktopCore> core_;
  std::vector<UserEvent> posted_;
  std::string autostart_failure_;
  int launches_ = 0;
  const Clock::time_point start_ = Clock::time_point{} + 1h;
  Clock::time_point now_ = start_;  // what the loop's clock says as an event is handled
};

TEST_F(DesktopCoreTest, FirstTurnMakesTheTrayAndShowsTheWindowUnlessInTheBackground) {
  make(false).start_loop(start_);
  EXPECT_EQ(fake_.calls, (Calls{"tray", "reveal"}));
  EXPECT_TRUE(core_->has_tray());

  fake_ = {};
  make(true).start_loop(start_);
  EXPECT_EQ(fake_.calls, (Calls{"tray"}));
}

TEST_F(DesktopCoreTest, MenuItemsDoTheirOneThing) {
  struct Case {
    std::string item;
    Calls calls;
  } cases[] = {
      {std::string(kMenuOpen), {"reveal"}},
      {std::string(kMenuQuit), {"remove tray", "end loop"}},
      {"version", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    started();
    choose(c.item);
    EXPECT_EQ(fake_.calls, c.calls) << c.item;
  }
}

TEST_F(DesktopCoreTest, WithoutATrayMenuItemsDoNothingAndTheCloseButtonEnds) {
  fake_.tray_answers = {false};
  make().start_loop(start_);
  fake_.calls.clear();
  for (std::string_view item : {kMenuOpen, kMenuStealth, kMenuQuit, kMenuReconnect}) choose(item);
  EXPECT_TRUE(fake_.calls.empty());
  core_->close_requested();
  EXPECT_EQ(fake_.calls, (Calls{"end loop"}));
}

TEST_F(DesktopCoreTest, CloseButtonOnlyHidesWhileTheTrayIsThere) {
  started().close_requested();
  EXPECT_EQ(fake_.calls, (Calls{"hide"}));
}

TEST_F(DesktopCoreTest, QuitStopsTheRunningTunnelBeforeTheLoopEnds) {
  start_tunnel();
  ASSERT_TRUE(tunnel_on());
  ASSERT_EQ(launches_, 1);
  bool on_at_end = true;
  fake_.on_end_loop = [&] { on_at_end = tunnel_on(); };
  started();
  choose(kMenuQuit);
  EXPECT_FALSE(on_at_end);
  EXPECT_FALSE(core_->has_tray());
  EXPECT_NE(log_text("tunnel.log").find("터널 끔"), std::string::npos) << log_text("tunnel.log");
}

TEST_F(DesktopCoreTest, ReconnectItemReplacesTheTunnelsSsh) {
  start_tunnel();
  started();
  choose(kMenuReconnect);
  std::lock_guard lock(state_->tunnel->mutex);
  EXPECT_TRUE(state_->tunnel->restart_requested);
}

TEST_F(DesktopCoreTest, StealthItemSavesTheWishAppliesItAndRefreshesThePage) {
  started();
  fake_.mark = true;  // the menu flipped the mark
  choose(kMenuStealth);
  EXPECT_TRUE(saved_stealth());
  EXPECT_EQ(fake_.calls, (Calls{"taskbar off", "mark on", "autostart off", "script window.pelsor.refreshBehavior()"}));

  // Revealed in stealth mode, the window stays off the taskbar.
  fake_.calls.clear();
  send(ShowRequestedEvent{});
  EXPECT_EQ(fake_.calls, (Calls{"reveal", "taskbar off"}));

  fake_.mark = false;
  fake_.calls.clear();
  choose(kMenuStealth);
  EXPECT_FALSE(saved_stealth());
  EXPECT_EQ(fake_.calls, (Calls{"taskbar on", "mark off", "autostart off", "script window.pelsor.refreshBehavior()"}));
  fake_.calls.clear();
  send(ShowRequestedEvent{});
  EXPECT_EQ(fake_.calls, (Calls{"reveal"}));
}

TEST_F(DesktopCoreTest, ABehaviourChangeFromOutsideIsAppliedAndThePageRefreshed) {
  started();
  ok("behavior.set", R"({"stealth":true,"autostart":true})");
  send(ApplyBehaviorEvent{});
  send(RefreshBehaviorEvent{});
  EXPECT_EQ(fake_.calls, (Calls{"taskbar off", "mark on", "autostart on", "script window.pelsor.refreshBehavior()"}));

  autostart_failure_ = "no key";
  fake_.calls.clear();
  send(ApplyBehaviorEvent{});
  EXPECT_EQ(fake_.calls.back(), "box 시작 시 실행 설정을 적용하지 못했습니다.\nno key");
}

TEST_F(DesktopCoreTest, ARestartedNotificationAreaGetsTheIconAndStealthKeepsTheWindowOffTheTaskbar) {
  ok("behavior.set", R"({"stealth":true})");
  started();
  core_->notification_area_restarted();
  EXPECT_EQ(fake_.calls, (Calls{"remove tray", "tray marked", "taskbar off"}));

  ok("behavior.set", R"({"stealth":false})");
  send(ApplyBehaviorEvent{});
  fake_.calls.clear();
  core_->notification_area_restarted();
  EXPECT_EQ(fake_.calls, (Calls{"remove tray", "tray"}));
}

TEST_F(DesktopCoreTest, ALostPageLeavesTheTrayAndTunnelAndIsTriedAgainWhenTheWindowOpens) {
  start_tunnel();
  started();
  send(PageLostEvent{"browser gone"});
  EXPECT_EQ(fake_.calls, (Calls{"page lost " + std::string(kPageLostText) + "browser gone"}));
  EXPECT_TRUE(core_->has_tray());
  EXPECT_TRUE(tunnel_on());

  // The first try fails and says why; the next one brings the page back, and later reveals leave it.
  fake_.page_failures = {"still gone"};
  for (int i = 0; i < 3; ++i) send(ShowRequestedEvent{});
  EXPECT_EQ(fake_.calls,
            (Calls{"page lost " + std::string(kPageLostText) + "browser gone", "reveal", "restart page",
                   "page lost " + std::string(kPageLostText) + "still gone", "reveal", "restart page", "reveal"}));
}

// Each failure of the page's processes gets a new page, until three fall within five minutes: then
// the window's text, the tray and tunnel untouched, until the window is opened again, which starts
// a fresh count. Failures older than the span no longer count.
TEST_F(DesktopCoreTest, AFailingPageIsMadeAgainUntilItFailsThreeTimesInFiveMinutes) {
  start_tunnel();
  started();
  const std::string lost = "page lost " + std::string(kPageLostText);
  struct Step {
    std::chrono::seconds at;  // after the start
    Calls calls;              // what the failure (or, with "reveal", the tray's open item) made happen
    bool reveal = false;
  };
  const Step steps[] = {
      {0s, {"restart page"}},
      {6min, {"restart page"}},    // the first has aged out: two within the span
      {7min, {"restart page"}},    // still two: 6 and 7
      {10min, {lost + "gone 4"}},  // 6, 7 and 10 minutes: the third within five minutes
      {11min, {}},                 // the text stays; nothing is made
      {12min, {"reveal", "restart page"}, true},
      {12min, {"restart page"}},  // a fresh count after the reveal
      {13min, {"restart page"}},
      {14min, {lost + "gone 9"}},
  };
  int number = 0;
  for (const Step& step : steps) {
    ++number;
    SCOPED_TRACE("step " + std::to_string(number));
    fake_.calls.clear();
    now_ = start_ + step.at;
    if (step.reveal)
      choose(kMenuOpen);
    else
      send(PageFailedEvent{"gone " + std::to_string(number)});
    EXPECT_EQ(fake_.calls, step.calls);
  }
  EXPECT_TRUE(core_->has_tray());
  EXPECT_TRUE(tunnel_on());
}

// A page made again while the user looks at it loses what they typed: the new runtime is taken
// while the window is hidden, at once or at its next hide. A page that is lost takes it on the
// next reveal anyway.
TEST_F(DesktopCoreTest, ARuntimeUpdateIsTakenWhileTheWindowIsHidden) {
  started(true);
  send(RuntimeUpdateEvent{});
  EXPECT_EQ(fake_.calls, (Calls{"restart page after update"}));

  fake_.calls.clear();
  choose(kMenuOpen);
  send(RuntimeUpdateEvent{});
  send(RuntimeUpdateEvent{});
  EXPECT_EQ(fake_.calls, (Calls{"reveal"}));
  core_->close_requested();
  core_->close_requested();
  EXPECT_EQ(fake_.calls, (Calls{"reveal", "hide", "restart page after update", "hide"}));

  fake_.calls.clear();
  send(PageLostEvent{"gone"});
  send(RuntimeUpdateEvent{});
  choose(kMenuOpen);
  core_->close_requested();
  EXPECT_EQ(fake_.calls, (Calls{"page lost " + std::string(kPageLostText) + "gone", "reveal", "restart page", "hide"}));
}

// A new page made for an update that cannot be made takes the page-lost path.
TEST_F(DesktopCoreTest, AnUpdateWhosePageCannotBeMadeShowsTheText) {
  started(true);
  fake_.page_failures = {"no runtime"};
  send(RuntimeUpdateEvent{});
  EXPECT_EQ(fake_.calls,
            (Calls{"restart page after update", "page lost " + std::string(kPageLostText) + "no runtime"}));
}

// What a start finds of the notification area: the record of the last start (and the logon it
// told), the tray's answer at each try (one at the start, then one per second), and what the user
// sees.
TEST_F(DesktopCoreTest, ATrayThatIsLateIsWaitedForAndOneThatNeverComesIsToldOnce) {
  const std::string box = "box " + std::string(kTrayFailedText) + "no area";
  struct Case {
    std::string name;
    std::string record_before;
    bool background;
    std::deque<bool> answers;
    int seconds;  // ticks after the start
    Calls calls;
    std::string record_after;
  } cases[] = {
      {"first start with a tray", "", true, {true}, 0, {"tray"}, "present\n"},
      {"first start without one", "", true, {false}, 0, {box, "reveal"}, "absent this logon\n"},
      {"told at an earlier logon, at login", "absent earlier\n", true, {false}, 0, {}, "absent earlier\n"},
      {"told at an earlier logon, started by the user",
       "absent earlier\n",
       false,
       {false},
       0,
       {"reveal"},
       "absent earlier\n"},
      {"told in this logon, started again",
       "absent this logon\n",
       true,
       {false},
       0,
       {box, "reveal"},
       "absent this logon\n"},
      {"late at login", "present\n", true, {false, false, false, true}, 6, {"tray"}, "present\n"},
      {"late, started by the user", "present\n", false, {false, true}, 6, {"reveal", "tray"}, "present\n"},
      {"never comes", "present\n", true, std::deque<bool>(10, false), 6, {box, "reveal"}, "absent this logon\n"},
      {"comes where it was missing", "absent earlier\n", true, {true}, 0, {"tray"}, "present\n"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(home_.data_dir() / kTrayRecordName);
    if (!c.record_before.empty()) write_record(c.record_before);
    fake_ = {};
    fake_.tray_answers = c.answers;
    make(c.background).start_loop(start_);
    for (int second = 1; second <= c.seconds; ++second) core_->tick(start_ + std::chrono::seconds(second));
    EXPECT_EQ(fake_.calls, c.calls) << c.name;
    EXPECT_EQ(record(), c.record_after) << c.name;
  }
}

TEST_F(DesktopCoreTest, AWaitForTheTrayEndsAtItsLimitAndNotBefore) {
  write_record("present\n");
  fake_.tray_answers = std::deque<bool>(10, false);
  make().start_loop(start_);
  core_->tick(start_ + 4s);
  EXPECT_TRUE(fake_.calls.empty());
  core_->tick(start_ + 5s);
  EXPECT_EQ(fake_.calls, (Calls{"box " + std::string(kTrayFailedText) + "no area", "reveal"}));
}

}  // namespace
}  // namespace pelsor
