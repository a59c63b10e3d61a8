// The tray's view of the tunnel and its notifications, driven with a clock of the test's own.
#include "app/tunnel_tray.h"

#include <gtest/gtest.h>

namespace pelsor {
namespace {

using namespace std::chrono_literals;
using Clock = TunnelTray::Clock;

TEST(TunnelTray, ViewFollowsTheState) {
  const std::string long_error(150, 'x');
  struct Case {
    TunnelSnapshot snapshot;
    TrayView view;
  } cases[] = {
      {{"꺼짐", "", true, ""}, {"Pelsor", TrayIconKind::normal, false}},
      {{"연결됨", "", true, ""}, {"Pelsor · 연결됨", TrayIconKind::normal, true}},
      // An error of an earlier attempt is not shown beside a working tunnel or a new attempt.
      {{"연결됨 (2분째)", "old", true, ""}, {"Pelsor · 연결됨 (2분째)", TrayIconKind::normal, true}},
      {{"연결 중", "old", true, ""}, {"Pelsor · 연결 중", TrayIconKind::offline, true}},
      {{"다시 연결 대기", "Connection refused", true, ""},
       {"Pelsor · 다시 연결 대기 · Connection refused", TrayIconKind::offline, true}},
      // The cause, where the tunnel could tell it, stands for ssh's own words.
      {{"다시 연결 대기", "ssh: connect to host gw port 22: Connection refused", true,
        "서버 gw:22 가 연결을 거부했습니다."},
       {"Pelsor · 다시 연결 대기 · 서버 gw:22 가 연결을 거부했습니다.", TrayIconKind::offline, true}},
      {{"연결 중", "old", true, "서버 gw:22 가 연결을 거부했습니다."},
       {"Pelsor · 연결 중", TrayIconKind::offline, true}},
      {{"설정 확인 필요", "터널 설정 오류: 터널 서버를 고르세요", true, ""},
       {"Pelsor · 설정 확인 필요 · 터널 설정 오류: 터널 서버를 고르세요", TrayIconKind::offline, true}},
      // Cut where Windows would cut it anyway, at a character, not in the middle of one.
      {{"다시 연결 대기", long_error, true, ""},
       {"Pelsor · 다시 연결 대기 · " + std::string(100 - 20, 'x') + "…", TrayIconKind::offline, true}},
  };
  for (const auto& c : cases) {
    TunnelTray tray;
    TrayUpdate update = tray.update(c.snapshot, Clock::time_point{});
    EXPECT_EQ(update.view, c.view) << c.snapshot.state << " / " << update.view.tooltip;
    EXPECT_FALSE(update.notice) << c.snapshot.state;
  }
}

// Feeds the snapshots one after the other, each at its second, and gives the notices shown.
std::vector<std::pair<int, TrayNotice>> notices(const std::vector<std::pair<int, TunnelSnapshot>>& steps) {
  TunnelTray tray;
  std::vector<std::pair<int, TrayNotice>> shown;
  for (const auto& [second, snapshot] : steps)
    if (auto update = tray.update(snapshot, Clock::time_point{} + std::chrono::seconds(second)); update.notice)
      shown.emplace_back(second, *update.notice);
  return shown;
}

TEST(TunnelTray, NotifiesAfterAMinuteDownAndWhenBack) {
  const TunnelSnapshot waiting{"다시 연결 대기", "Connection refused", true, ""};
  const TunnelSnapshot connecting{"연결 중", "Connection refused", true, ""};
  const TunnelSnapshot connected{"연결됨", "", true, ""};
  auto shown = notices({{0, connected},
                        {10, connecting},
                        {20, waiting},
                        {69, waiting},
                        {70, waiting},
                        {71, waiting},
                        {200, connecting},
                        {205, connected},
                        {206, connected}});
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].first, 70);  // a minute after it went down, not after the last state change
  EXPECT_EQ(shown[0].second,
            (TrayNotice{"Pelsor 터널이 끊겼습니다", "1분 넘게 연결되지 않았습니다: Connection refused", true}));
  EXPECT_EQ(shown[1].first, 205);
  EXPECT_EQ(shown[1].second, (TrayNotice{"Pelsor 터널이 다시 연결되었습니다", "연결됨", false}));
}

TEST(TunnelTray, QuietWhenShortSwitchedOffOrNotWanted) {
  const TunnelSnapshot waiting{"다시 연결 대기", "", true, ""};
  const TunnelSnapshot connected{"연결됨", "", true, ""};
  const TunnelSnapshot off{"꺼짐", "", true, ""};
  TunnelSnapshot unwanted = waiting;
  unwanted.notify = false;
  struct Case {
    const char* name;
    std::vector<std::pair<int, TunnelSnapshot>> steps;
  } cases[] = {
      {"down under a minute", {{0, waiting}, {59, waiting}, {60, connected}}},
      // Switched off and on again: the outage starts anew.
      {"off in between", {{0, waiting}, {50, off}, {51, waiting}, {100, waiting}}},
      // Not wanted while the minute passed: neither that notice nor the one for its end.
      {"setting off", {{0, unwanted}, {61, unwanted}, {62, waiting}, {63, connected}}},
  };
  for (const auto& c : cases) EXPECT_TRUE(notices(c.steps).empty()) << c.name;
}

TEST(TunnelTray, DownNoticeWithoutAnErrorNamesTheState) {
  auto shown = notices({{0, {"연결 중", "", true, ""}}, {60, {"연결 중", "", true, ""}}});
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].second.body, "1분 넘게 연결되지 않았습니다 (연결 중)");
}

TEST(TunnelTray, DownNoticeSaysTheCause) {
  const TunnelSnapshot down{"다시 연결 대기", "Permission denied (publickey).", true,
                            "서버가 me 계정의 로그인을 거부했습니다(키가 받아들여지지 않음)."};
  auto shown = notices({{0, down}, {60, down}});
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].second.body,
            "1분 넘게 연결되지 않았습니다: 서버가 me 계정의 로그인을 거부했습니다(키가 받아들여지지 않음).");
}

}  // namespace
}  // namespace pelsor
