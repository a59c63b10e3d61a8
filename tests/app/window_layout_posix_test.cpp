// Placement of the settings window and the command-line flag.
#include "app/window_layout.h"

#include <gtest/gtest.h>

#include "app/startup_args.h"

namespace pelsor {
namespace {

// The origin is the monitor's corner plus half the spare room, where negative spare room counts as
// none. In the third case x is 1920 + (1280 - 720) / 2 = 2200 and y is -200 + (1024 - 520) / 2 =
// 52. In the last, 700 - 720 is negative, so x stays at 100 while y is 50 + 240 = 290.
TEST(WindowLayout, CentresOnTheFullMonitorAndNeverLeavesItsTopLeft) {
  struct Case {
    Rect monitor;
    int width, height;
    Point expected;
  };
  const Case cases[] = {
      {{0, 0, 1920, 1080}, 720, 520, {600, 280}},
      {{0, 0, 1281, 1025}, 720, 520, {280, 252}},        // halves round down
      {{1920, -200, 1280, 1024}, 720, 520, {2200, 52}},  // a monitor away from the origin
      {{0, 0, 640, 480}, 720, 520, {0, 0}},              // smaller than the window
      {{100, 50, 700, 1000}, 720, 520, {100, 290}},      // narrower only
  };
  for (const Case& c : cases) {
    Point origin = centered_origin(c.monitor, c.width, c.height);
    EXPECT_EQ(origin.x, c.expected.x) << c.monitor.x << "," << c.monitor.y << " " << c.monitor.width;
    EXPECT_EQ(origin.y, c.expected.y) << c.monitor.x << "," << c.monitor.y << " " << c.monitor.width;
  }
}

// An argument counts only as a whole and in this exact case, at whatever position it stands.
TEST(StartupArgs, OnlyTheExactBackgroundArgumentCounts) {
  struct Case {
    std::vector<const char*> argv;
    bool background;
  };
  const Case cases[] = {
      {{"pelsor-manager"}, false},
      {{"pelsor-manager", "--background"}, true},
      {{"pelsor-manager", "x", "--background", "y"}, true},
      {{"--background"}, true},  // the program path counts too
      {{"pelsor-manager", "--BACKGROUND"}, false},
      {{"pelsor-manager", "-background"}, false},
      {{"pelsor-manager", "--background="}, false},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv;
    // The elements point at string literals, so the function under test must not write through
    // them.
    for (const char* a : c.argv) argv.push_back(const_cast<char*>(a));
    EXPECT_EQ(has_background_flag(argv), c.background) << c.argv.back();
  }
}

}  // namespace
}  // namespace pelsor
