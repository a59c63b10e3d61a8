// The real pelsor-manager on a virtual display with a private session bus (tests/e2e/run-window
// provides both), each test with a fresh home folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_home.h"
#include "window/manager_process.h"
#include "window/tray_host.h"
#include "window/x11_probe.h"

namespace pelsor::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTitle = "Pelsor 설정";
constexpr std::uint32_t kAccent = 0x3B6FD4;

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = home_.path() / "runtime";
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
  }

  std::unique_ptr<ManagerProcess> start(const std::vector<std::string>& args = {}, const char* output = "out.txt") {
    return std::make_unique<ManagerProcess>(args, home_.path() / output,
                                            std::vector<std::pair<std::string, std::string>>{
                                                {"XDG_RUNTIME_DIR", runtime_.string()}});
  }

  void start_tray_host() {
    tray_ = std::make_unique<TrayHost>();
    ASSERT_TRUE(pump_until([&] { return tray_->owns_name(); }));
  }

  std::optional<WindowInfo> wait_for_window(const std::string& type = "") {
    std::optional<WindowInfo> window;
    pump_until([&] { return (window = x_.viewable_window(kTitle, type)).has_value(); });
    return window;
  }

  int menu_id(const std::string& label) {
    for (const MenuEntry& entry : tray_->menu())
      if (entry.label == label) return entry.id;
    ADD_FAILURE() << "no menu entry " << label;
    return -1;
  }

  void quit_through_tray(ManagerProcess& manager) {
    tray_->click(menu_id("Pelsor 종료"));
    EXPECT_EQ(manager.wait_exit(), 0) << manager.output();
  }

  test::TempHome home_;
  fs::path runtime_;
  X11Probe x_;
  std::unique_ptr<TrayHost> tray_;
};

TEST_F(WindowTest, StartShowsTheCentredWindowWithThePageAndPreparesTheDataFolder) {
  start_tray_host();
  auto manager = start();
  auto window = wait_for_window();
  ASSERT_TRUE(window) << manager->output();
  EXPECT_EQ(window->width, 720);
  EXPECT_EQ(window->height, 520);
  EXPECT_EQ(window->x, (x_.screen_width() - 720) / 2);
  EXPECT_EQ(window->y, (x_.screen_height() - 520) / 2);
  EXPECT_FALSE(window->skip_taskbar);

  // The page has painted once its sidebar's accent colour is on screen.
  Screenshot shot;
  bool painted = pump_until([&] {
    shot = x_.screenshot();
    return shot.count(kAccent, window->x, window->y, window->width, window->height) > 200;
  });
  const fs::path picture = fs::path(PELSOR_BIN_DIR) / ".." / "test-output" / "window.png";
  fs::create_directories(picture.parent_path());
  shot.save_png(picture);
  EXPECT_TRUE(painted) << "no accent colour in the window; screenshot at " << picture;

  EXPECT_TRUE(fs::is_regular_file(home_.data_dir() / "hosts.toml"));
  EXPECT_TRUE(fs::is_directory(home_.path() / ".local/share/pelsor/webview"));
  ASSERT_TRUE(pump_until([&] { return tray_->has_item(); }));
  quit_through_tray(*manager);
}

TEST_F(WindowTest, TrayItemShowsTheIconTitleAndTheSixEntryMenu) {
  start_tray_host();
  auto manager = start({"--background"});
  ASSERT_TRUE(pump_until([&] { return tray_->has_item(); })) << manager->output();

  EXPECT_EQ(tray_->item_property("Title"), "Pelsor");
  EXPECT_EQ(tray_->item_property("IconName"), "pelsor-manager");
  const fs::path theme = tray_->item_property("IconThemePath");
  EXPECT_TRUE(fs::is_regular_file(theme / "hicolor/32x32/apps/pelsor-manager.png")) << theme;

  auto menu = tray_->menu();
  ASSERT_EQ(menu.size(), 6u);
  EXPECT_EQ(menu[0].label, "Pelsor 설정 0.6.10");
  EXPECT_FALSE(menu[0].enabled);
  EXPECT_EQ(menu[1].type, "separator");
  EXPECT_EQ(menu[2].label, "Pelsor 설정 열기");
  EXPECT_TRUE(menu[2].enabled);
  EXPECT_EQ(menu[3].label, "잠수함 모드");
  EXPECT_EQ(menu[3].toggle_type, "checkmark");
  EXPECT_EQ(menu[3].toggle_state, 0);
  EXPECT_EQ(menu[4].type, "separator");
  EXPECT_EQ(menu[5].label, "Pelsor 종료");

  // Started with --background and a tray: nothing on screen until the user asks.
  EXPECT_FALSE(x_.viewable_window(kTitle));
  tray_->click(menu[2].id);
  auto window = wait_for_window();
  ASSERT_TRUE(window) << manager->output();

  // The close button only hides the window while the tray icon is there.
  x_.request_close(window->id);
  ASSERT_TRUE(pump_until([&] { return !x_.viewable_window(kTitle); }));
  EXPECT_TRUE(manager->running());
  tray_->secondary_activate();
  EXPECT_TRUE(wait_for_window());

  quit_through_tray(*manager);
  EXPECT_FALSE(tray_->has_item() && manager->running());
}

TEST_F(WindowTest, SecondStartRevealsTheFirstWindowAndEndsWithZero) {
  start_tray_host();
  auto first = start({"--background"});
  ASSERT_TRUE(pump_until([&] { return tray_->has_item(); })) << first->output();
  EXPECT_FALSE(x_.viewable_window(kTitle));

  auto second = start({}, "second.txt");
  EXPECT_EQ(second->wait_exit(), 0) << second->output();
  ASSERT_TRUE(wait_for_window()) << first->output();
  EXPECT_EQ(x_.windows_titled(kTitle).size(), 1u) << "the second start opened no window of its own";
  EXPECT_TRUE(first->running());
  quit_through_tray(*first);
}

TEST_F(WindowTest, WithoutATrayHostTheErrorBoxShowsAndTheCloseButtonEnds) {
  auto manager = start({"--background"});
  auto box = wait_for_window("_NET_WM_WINDOW_TYPE_DIALOG");
  ASSERT_TRUE(box) << manager->output();
  EXPECT_NE(manager->output().find("알림 영역 아이콘을 만들지 못했습니다."), std::string::npos) << manager->output();
  x_.request_close(box->id);

  // Without a tray the window shows even with --background, and closing it ends the program.
  auto window = wait_for_window("_NET_WM_WINDOW_TYPE_NORMAL");
  ASSERT_TRUE(window) << manager->output();
  EXPECT_EQ(window->width, 720);
  x_.request_close(window->id);
  EXPECT_EQ(manager->wait_exit(), 0) << manager->output();
}

TEST_F(WindowTest, PasswordPromptModeAnswersAndOpensNothing) {
  // Set but empty still selects the mode.
  ManagerProcess prompt({"Password:"}, home_.path() / "prompt.txt",
                        {{"PELSOR_ASKPASS", ""}, {"PELSOR_ASKPASS_SECRET", "geheim 비밀"}});
  EXPECT_EQ(prompt.wait_exit(), 0);
  EXPECT_EQ(prompt.output(), "geheim 비밀\n");
  EXPECT_TRUE(x_.windows_titled(kTitle).empty());
  EXPECT_FALSE(fs::exists(home_.data_dir())) << "the prompt touches no file";
  EXPECT_FALSE(fs::exists(home_.path() / ".local"));
}

}  // namespace
}  // namespace pelsor::e2e
