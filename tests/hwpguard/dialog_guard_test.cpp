#include "hwpguard/dialog_guard.h"

#include <map>

#include <gtest/gtest.h>

namespace pelsor {
namespace {

using namespace std::chrono_literals;

const std::string kApproved = "접근 허용 창 자동 승인(모두 허용) ";

struct FakeWindow {
  bool visible = true;
  std::string class_name = "HwndWrapper[hwp.exe;;1234]";
  std::optional<std::string> image = "C:\\Program Files\\Hnc\\Hwp\\Hwp.exe";
  std::optional<WindowElement> element = WindowElement{
      "MessageBoxImpl", "문서에 접근하려는 시도가 있습니다.\r\n  C:\\문서\\보고서.hwp  \r\n허용하시겠습니까?"};
  bool exists = true;
  bool listed = true;
};

// A desktop whose windows the test arranges; records presses and enumerations.
class FakeDesktop {
 public:
  std::map<WindowHandle, FakeWindow> windows;
  std::map<WindowHandle, int> presses;
  int enumerations = 0;

  WindowSource source() {
    WindowSource s;
    s.top_level_windows = [this] {
      ++enumerations;
      std::vector<WindowHandle> out;
      for (const auto& [handle, window] : windows)
        if (window.exists && window.listed) out.push_back(handle);
      return out;
    };
    s.is_visible = [this](WindowHandle h) { return windows.at(h).visible; };
    s.class_name = [this](WindowHandle h) { return windows.at(h).class_name; };
    s.image_path = [this](WindowHandle h) { return windows.at(h).image; };
    s.exists = [this](WindowHandle h) { return windows.contains(h) && windows.at(h).exists; };
    s.element = [this](WindowHandle h) { return windows.at(h).element; };
    s.press_alt_n = [this](WindowHandle h) { ++presses[h]; };
    return s;
  }
};

class DialogGuard : public ::testing::Test {
 protected:
  std::chrono::milliseconds tick(GuardClock::duration at, bool on = true) {
    return guard_tick(memory_, source_, on, start_ + at, [this](const std::string& line) { log_.push_back(line); });
  }

  FakeDesktop desktop_;
  WindowSource source_ = desktop_.source();
  GuardMemory memory_;
  GuardClock::time_point start_ = GuardClock::now();
  std::vector<std::string> log_;
};

TEST_F(DialogGuard, SwitchedOffTouchesNothing) {
  desktop_.windows[1] = FakeWindow{};
  EXPECT_EQ(tick(0s, false), 1000ms);
  EXPECT_EQ(desktop_.enumerations, 0);
  EXPECT_TRUE(desktop_.presses.empty());
  EXPECT_TRUE(log_.empty());
  // Switched on, the next cycle acts.
  EXPECT_EQ(tick(1s), 500ms);
  EXPECT_EQ(desktop_.presses[1], 1);
}

TEST_F(DialogGuard, PressesAMatchingDialogAgainEveryTwoSecondsButLogsItOnce) {
  desktop_.windows[7] = FakeWindow{};
  tick(0s);
  EXPECT_EQ(desktop_.presses[7], 1);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0], kApproved + "C:\\문서\\보고서.hwp");

  tick(500ms);
  tick(1999ms);
  EXPECT_EQ(desktop_.presses[7], 1);
  tick(2s);
  tick(4500ms);
  EXPECT_EQ(desktop_.presses[7], 3);
  EXPECT_EQ(log_.size(), 1u);
}

TEST_F(DialogGuard, ForgetsAWindowThirtySecondsAfterItsLastPress) {
  desktop_.windows[7] = FakeWindow{};
  tick(0s);
  desktop_.windows[7].listed = false;  // out of sight for a while, not destroyed
  tick(29s);
  desktop_.windows[7].listed = true;
  tick(29500ms);
  EXPECT_EQ(desktop_.presses[7], 2);
  EXPECT_EQ(log_.size(), 1u);  // still remembered: not logged again

  desktop_.windows[7].listed = false;
  tick(59500ms);
  desktop_.windows[7].listed = true;
  tick(60s);
  EXPECT_EQ(desktop_.presses[7], 3);
  EXPECT_EQ(log_.size(), 2u);  // forgotten, so new again
}

TEST_F(DialogGuard, ReusedHandleOfADestroyedWindowIsNew) {
  desktop_.windows[7] = FakeWindow{};
  tick(0s);
  desktop_.windows[7].exists = false;
  tick(500ms);
  desktop_.windows[7] = FakeWindow{};
  desktop_.windows[7].element->name = "다른 파일에 접근하려는 시도\n\\\\server\\share\\b.hwp";
  tick(1s);
  EXPECT_EQ(desktop_.presses[7], 2);
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_EQ(log_[1], kApproved + "\\\\server\\share\\b.hwp");
}

TEST_F(DialogGuard, DialogWithoutAPathIsLoggedWithAnEmptyPath) {
  desktop_.windows[3] = FakeWindow{};
  desktop_.windows[3].element->name = "외부 프로그램이 접근하려는 시도가 있습니다.\n  \\\\ 는 경로가 아님";
  tick(0s);
  EXPECT_EQ(desktop_.presses[3], 1);
  EXPECT_EQ(log_, std::vector<std::string>{kApproved});
}

TEST_F(DialogGuard, LeavesEveryOtherWindowAlone) {
  std::vector<std::pair<std::string, FakeWindow>> cases;
  auto add = [&](std::string label, auto change) {
    FakeWindow window;
    change(window);
    cases.emplace_back(std::move(label), window);
  };
  add("hidden", [](FakeWindow& w) { w.visible = false; });
  add("other class", [](FakeWindow& w) { w.class_name = "HwndWrapper[notepad.exe;;1]"; });
  add("class without prefix", [](FakeWindow& w) { w.class_name = "#32770"; });
  add("other program", [](FakeWindow& w) { w.image = "C:\\tools\\nothwp.exe"; });
  add("slash instead of backslash", [](FakeWindow& w) { w.image = "C:/Hnc/hwp.exe"; });
  add("program unknown", [](FakeWindow& w) { w.image = std::nullopt; });
  add("no element", [](FakeWindow& w) { w.element = std::nullopt; });
  add("other element class", [](FakeWindow& w) { w.element->class_name = "MessageBox"; });
  add("unreadable element class", [](FakeWindow& w) { w.element->class_name = ""; });
  add("ordinary error box", [](FakeWindow& w) { w.element->name = "파일을 열 수 없습니다.\nC:\\a.hwp"; });
  add("unreadable name", [](FakeWindow& w) { w.element->name = std::nullopt; });
  WindowHandle handle = 100;
  for (const auto& [label, window] : cases) desktop_.windows[handle++] = window;
  tick(0s);
  tick(3s);
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_FALSE(desktop_.presses.contains(100 + i)) << cases[i].first;
  EXPECT_TRUE(log_.empty());
}

TEST(RunGuard, EndsWithOneLineWhenTheSourceCannotOpen) {
  std::atomic<bool> on{true};
  std::vector<std::string> log;
  run_guard(
      []() -> std::expected<WindowSource, std::string> { return std::unexpected("클래스가 등록되지 않았습니다."); }, on,
      [&](const std::string& line) { log.push_back(line); });
  EXPECT_EQ(log, std::vector<std::string>{"UI Automation 초기화 실패: 클래스가 등록되지 않았습니다."});
}

}  // namespace
}  // namespace pelsor
