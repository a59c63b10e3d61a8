// The real pelsor-manager on a virtual display with a private session bus (tests/e2e/run-window
// provides both), each test with a fresh home folder.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "platform/env.h"
#include "support/build_paths.h"
#include "support/env_override.h"
#include "support/run_program.h"
#include "support/temp_home.h"
#include "window/manager_process.h"
#include "window/page_inspector.h"
#include "window/settings_portal.h"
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

  std::unique_ptr<ManagerProcess> start(const std::vector<std::string>& args = {}, const char* output = "out.txt",
                                        std::vector<std::pair<std::string, std::string>> env = {}) {
    env.emplace_back("XDG_RUNTIME_DIR", runtime_.string());
    return std::make_unique<ManagerProcess>(args, home_.path() / output, env);
  }

  void start_tray_host() {
    tray_ = std::make_unique<TrayHost>();
    ASSERT_TRUE(pump_until([&] { return tray_->owns_name(); }));
  }

  std::optional<WindowInfo> wait_for_window(const std::string& type = "", const std::string& title = kTitle) {
    std::optional<WindowInfo> window;
    pump_until([&] { return (window = x_.viewable_window(title, type)).has_value(); });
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
    EXPECT_TRUE(pump_until([&] { return !tray_->has_item(); })) << "the icon stays in the tray";
  }

  // Starts the manager with the engine's remote inspector on a free loopback port and connects
  // to its page.
  void open_page() {
    const int port = inspector_port_ = free_loopback_port();
    manager_ = start({}, "out.txt", {{"WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:" + std::to_string(port)}});
    // The inspector calls below block this thread, which also answers for the tray: let the
    // program find its tray first.
    if (tray_) {
      ASSERT_TRUE(pump_until([&] { return tray_->has_item(); })) << manager_->output();
    }
    ASSERT_TRUE(pump_until([&] { return page_.connect(port, "pelsor://app/index.html"); })) << manager_->output();
    ASSERT_TRUE(pump_until([&] { return page_.evaluate("document.readyState") == "complete"; }));
  }

  // Evaluates the expression in the page until it gives something other than null.
  nlohmann::json wait_for(const std::string& expression) {
    nlohmann::json value;
    pump_until([&] { return !(value = page_.evaluate(expression)).is_null(); });
    return value;
  }

  // Turns the tunnel on towards a port where nothing listens, so that every ssh fails at once and
  // the tunnel keeps waiting to reconnect, and starts the manager in the tray (manager_).
  void start_with_tunnel_waiting(int tunnel_port) {
    const int closed = free_loopback_port();
    auto saved =
        test::run_pelsor_cmd({"hosts.save", R"({"host":{"name":"relay","kind":"ssh","host":"127.0.0.1","port":")" +
                                                std::to_string(closed) + R"(","user":"tester"}})"});
    ASSERT_EQ(saved.exit_code, 0) << saved.out;
    auto tunnel = test::run_pelsor_cmd(
        {"behavior.set", nlohmann::json{{"tunnel", true}, {"tunnelVia", "relay"}, {"tunnelPort", tunnel_port}}.dump()});
    ASSERT_EQ(tunnel.exit_code, 0) << tunnel.out;
    start_tray_host();
    manager_ = start({"--background"});
    ASSERT_TRUE(pump_until([&] { return tray_->has_item(); })) << manager_->output();
  }

  void TearDown() override {
    if (manager_ && tray_ && tray_->has_item()) quit_through_tray(*manager_);
  }

  test::TempHome home_;
  fs::path runtime_;
  X11Probe x_;
  std::unique_ptr<TrayHost> tray_;
  std::unique_ptr<ManagerProcess> manager_;
  PageInspector page_;
  int inspector_port_ = 0;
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

  // The page has painted once its sidebar's accent colour is on screen; the picture is kept once
  // the page has settled (fonts loaded, first replies shown): unchanged over several looks.
  Screenshot shot;
  bool painted = pump_until([&] {
    shot = x_.screenshot();
    return shot.count(kAccent, window->x, window->y, window->width, window->height) > 200;
  });
  int unchanged = 0;
  pump_until([&] {
    Screenshot next = x_.screenshot();
    unchanged = next.rgb == shot.rgb ? unchanged + 1 : 0;
    shot = std::move(next);
    return unchanged >= 10;
  });
  const fs::path picture = test::bin_dir() / ".." / "test-output" / "window.png";
  fs::create_directories(picture.parent_path());
  shot.save_png(picture);
  EXPECT_TRUE(painted) << "no accent colour in the window; screenshot at " << picture;

  EXPECT_TRUE(fs::is_regular_file(home_.data_dir() / "hosts.toml"));
  EXPECT_TRUE(fs::is_directory(home_.path() / ".local/share/pelsor/webview"));
  // The web view's cache is kept apart from its data, where caches go.
  EXPECT_TRUE(fs::is_directory(home_.path() / ".cache/pelsor"));
  EXPECT_FALSE(fs::exists(home_.path() / ".local/share/pelsor/webview/cache"));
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
  EXPECT_EQ(menu[0].label, "Pelsor 설정 " PELSOR_VERSION);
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

TEST_F(WindowTest, WithoutASessionBusALockFileKeepsOneInstance) {
  const std::vector<std::pair<std::string, std::string>> no_bus{
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home_.path() / "no-bus").string()}};
  auto first = start({}, "first.txt", no_bus);
  // Without a bus there is no tray either: its error box shows that the first is up.
  ASSERT_TRUE(wait_for_window("_NET_WM_WINDOW_TYPE_DIALOG")) << first->output();
  EXPECT_TRUE(fs::exists(runtime_ / "pelsor-manager.lock"));

  auto second = start({}, "second.txt", no_bus);
  EXPECT_EQ(second->wait_exit(), 0) << second->output();
  EXPECT_TRUE(first->running());
}

// A start without the session bus (a terminal or script outside the desktop session) cannot be
// handed over by the bus: it reaches the first through the first's own socket instead.
TEST_F(WindowTest, WithoutASessionBusASecondStartStillRevealsTheFirstWindow) {
  start_tray_host();
  auto first = start({"--background"});
  ASSERT_TRUE(pump_until([&] { return tray_->has_item(); })) << first->output();
  EXPECT_FALSE(x_.viewable_window(kTitle));

  auto second =
      start({}, "second.txt", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home_.path() / "no-bus").string()}});
  EXPECT_EQ(second->wait_exit(), 0) << second->output();
  ASSERT_TRUE(wait_for_window()) << first->output();
  EXPECT_EQ(x_.windows_titled(kTitle).size(), 1u) << "the second start opened no window of its own";
  EXPECT_TRUE(first->running());
  quit_through_tray(*first);
}

// The launcher's file name, the id a Wayland compositor gets from the window and the launcher's
// StartupWMClass must be one name, or the dock shows a generic icon and does not group the window
// with its launcher. WAYLAND_DEBUG shows what the window tells a headless compositor.
TEST_F(WindowTest, OnWaylandTheWindowCarriesItsLaunchersApplicationId) {
  const fs::path launcher = test::source_dir() / "resources" / "pelsor-manager.desktop";
  const std::string launcher_text = test::read_text(launcher);
  EXPECT_NE(launcher_text.find("\nStartupWMClass=" + launcher.stem().string() + "\n"), std::string::npos)
      << launcher_text;

  ManagerProcess compositor({"--backend=headless-backend.so", "--socket=pelsor-wayland", "--idle-time=0"},
                            home_.path() / "weston.txt", {{"XDG_RUNTIME_DIR", runtime_.string()}}, "weston");
  ASSERT_TRUE(pump_until([&] { return fs::exists(runtime_ / "pelsor-wayland") || !compositor.running(); }));
  ASSERT_TRUE(compositor.running()) << compositor.output();
  start_tray_host();
  auto manager = start(
      {}, "out.txt", {{"WAYLAND_DISPLAY", "pelsor-wayland"}, {"GDK_BACKEND", "wayland"}, {"WAYLAND_DEBUG", "client"}});
  constexpr std::string_view kSetAppId = ".set_app_id(\"";
  ASSERT_TRUE(pump_until([&] { return manager->output().find(kSetAppId) != std::string::npos; }))
      << "exit code " << manager->wait_exit(0).value_or(-1) << "\n"
      << manager->output().substr(0, 4000);
  const std::string trace = manager->output();
  for (auto at = trace.find(kSetAppId); at != std::string::npos; at = trace.find(kSetAppId, at + 1)) {
    const auto begin = at + kSetAppId.size();
    EXPECT_EQ(trace.substr(begin, trace.find('"', begin) - begin), launcher.stem().string());
  }
}

TEST_F(WindowTest, TheWindowProgramDoesNotStartBesideTheHeadlessService) {
  auto service = start({"--headless"}, "service.txt");
  const fs::path lock = runtime_ / "pelsor-manager.lock";
  ASSERT_TRUE(pump_until([&] { return fs::exists(lock) && test::read_text(lock).starts_with("headless "); }))
      << service->output();
  auto window = start({}, "window.txt");
  auto box = wait_for_window("_NET_WM_WINDOW_TYPE_DIALOG");
  ASSERT_TRUE(box) << window->output();
  x_.request_close(box->id);
  EXPECT_EQ(window->wait_exit(), 1) << window->output();
  EXPECT_NE(window->output().find("Pelsor 관리자가 이미 실행 중입니다: 백그라운드 서비스 (pid "), std::string::npos)
      << window->output();
  EXPECT_TRUE(x_.windows_titled(kTitle).empty());
  EXPECT_TRUE(service->running());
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

TEST_F(WindowTest, StealthItemSavesTheSettingAndTheNextStartHasNoTaskbarEntry) {
  start_tray_host();
  auto manager = start();
  ASSERT_TRUE(wait_for_window()) << manager->output();
  ASSERT_TRUE(pump_until([&] { return tray_->has_item(); }));
  tray_->click(menu_id("잠수함 모드"));
  const fs::path settings = home_.data_dir() / "manager.toml";
  EXPECT_TRUE(pump_until([&] { return test::read_text(settings).find("stealth_mode = true") != std::string::npos; }))
      << test::read_text(settings);
  EXPECT_TRUE(pump_until([&] { return tray_->menu()[3].toggle_state == 1; }));
  quit_through_tray(*manager);

  auto again = start({}, "again.txt");
  auto window = wait_for_window();
  ASSERT_TRUE(window) << again->output();
  EXPECT_TRUE(window->skip_taskbar);
  ASSERT_TRUE(pump_until([&] { return tray_->has_item(); }));
  EXPECT_EQ(tray_->menu()[3].toggle_state, 1) << "the mark starts set";
  quit_through_tray(*again);
}

// A fontconfig set-up that offers DejaVu alone: none of its fonts has Korean letters.
fs::path latin_only_fontconfig(const fs::path& folder) {
  fs::create_directories(folder / "cache");
  const fs::path file = folder / "fonts.conf";
  std::ofstream(file) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
                      << "  <dir>/usr/share/fonts/truetype/dejavu</dir>\n"
                      << "  <cachedir>" << (folder / "cache").string() << "</cachedir>\n</fontconfig>\n";
  return file;
}

int differing_pixels(const Screenshot& a, const Screenshot& b) {
  if (a.width != b.width || a.height != b.height) return std::max(a.width * a.height, b.width * b.height);
  int differing = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i)
    if (a.rgb[i] != b.rgb[i]) ++differing;
  return differing;
}

class KoreanTextTest : public WindowTest {
 protected:
  struct Shown {
    Screenshot box, title;
    std::string output;
  };

  // The part of the screen once it has stopped changing over several looks.
  Screenshot settled(int x, int y, int w, int h) {
    Screenshot shot = x_.screenshot().crop(x, y, w, h);
    int unchanged = 0;
    pump_until([&] {
      Screenshot next = x_.screenshot().crop(x, y, w, h);
      unchanged = next.rgb == shot.rgb ? unchanged + 1 : 0;
      shot = std::move(next);
      return unchanged >= 5;
    });
    return shot;
  }

  // Starts the manager without a tray host, so its error box comes first, then the window; GTK
  // draws both title bars itself (GTK_CSD), so the titles are our text too.
  Shown show(const std::string& name) {
    Shown shown;
    auto manager =
        start({"--background"}, (name + ".txt").c_str(), {{"FONTCONFIG_FILE", fonts_.string()}, {"GTK_CSD", "1"}});
    auto box = wait_for_window("_NET_WM_WINDOW_TYPE_DIALOG");
    if (!box) {
      ADD_FAILURE() << "no error box: " << manager->output();
      return shown;
    }
    shown.box = settled(box->x, box->y, box->width, box->height);
    x_.request_close(box->id);
    auto window = wait_for_window("_NET_WM_WINDOW_TYPE_NORMAL");
    if (!window) {
      ADD_FAILURE() << "no window: " << manager->output();
      return shown;
    }
    shown.title = settled(window->x, window->y, window->width, 80);
    x_.request_close(window->id);
    EXPECT_EQ(manager->wait_exit(), 0);
    shown.output = manager->output();
    const fs::path pictures = test::bin_dir() / ".." / "test-output";
    fs::create_directories(pictures);
    shown.box.save_png(pictures / ("fonts-" + name + "-box.png"));
    shown.title.save_png(pictures / ("fonts-" + name + "-title.png"));
    return shown;
  }

  void SetUp() override {
    WindowTest::SetUp();
    x_.offer_client_side_decorations();
  }

  fs::path fonts_ = latin_only_fontconfig(home_.path() / "fontconfig");
};

TEST_F(KoreanTextTest, TheErrorBoxAndTheTitleShowKoreanWithoutAKoreanSystemFont) {
  {
    // The set-up really hides every font with Korean letters (한 is U+D55C).
    test::EnvOverride env;
    env.set("FONTCONFIG_FILE", fonts_.string());
    auto korean = test::run_program({"fc-list", ":charset=d55c", "family"});
    ASSERT_EQ(korean.exit_code, 0);
    ASSERT_EQ(korean.out, "") << "fonts with Korean letters are still there";
  }
  Shown with = show("embedded");
  EXPECT_EQ(with.output.find("글꼴"), std::string::npos) << with.output;
  EXPECT_TRUE(fs::is_regular_file(runtime_ / "pelsor-fonts/Pretendard-Regular.ttf"));

  // The same texts with the embedded faces kept out (their folder cannot be made): every Korean
  // letter is an empty box, and the program still runs.
  fs::remove_all(runtime_ / "pelsor-fonts");
  std::ofstream(runtime_ / "pelsor-fonts") << "in the way";
  Shown without = show("without");
  EXPECT_NE(without.output.find("내장 글꼴을 쓰지 못했습니다"), std::string::npos) << without.output;

  EXPECT_GT(differing_pixels(with.box, without.box), 200) << "the error box looks the same with and without the font";
  EXPECT_GT(differing_pixels(with.title, without.title), 50) << "the title looks the same with and without the font";
}

// A server that accepts connections and never says a word: ssh waits for its greeting for good.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 8);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The ssh children of a process, by pid.
std::vector<int> ssh_children(int parent) {
  std::vector<int> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = test::read_text(entry.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos || stat.substr(stat.find('(') + 1, close - stat.find('(') - 1) != "ssh") continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent && state != 'Z')
      found.push_back(std::stoi(name));
  }
  return found;
}

TEST_F(WindowTest, QuitStopsTheTunnelSsh) {
  SilentServer relay;
  auto saved =
      test::run_pelsor_cmd({"hosts.save", R"({"host":{"name":"relay","kind":"ssh","host":"127.0.0.1","port":")" +
                                              std::to_string(relay.port()) + R"(","user":"tester"}})"});
  ASSERT_EQ(saved.exit_code, 0) << saved;
  auto tunnel = test::run_pelsor_cmd({"behavior.set", R"({"tunnel":true,"tunnelVia":"relay"})"});
  ASSERT_EQ(tunnel.exit_code, 0) << tunnel;

  start_tray_host();
  auto manager = start({"--background"});
  std::vector<int> ssh;
  ASSERT_TRUE(pump_until([&] { return !(ssh = ssh_children(manager->pid())).empty(); })) << manager->output();
  ASSERT_TRUE(pump_until([&] { return tray_->has_item(); }));
  quit_through_tray(*manager);
  for (int pid : ssh)
    EXPECT_TRUE(pump_until([&] { return !fs::exists("/proc/" + std::to_string(pid)); }))
        << "ssh " << pid << " left behind";
}

// The tunnel's state where the user looks: the tooltip (the item's title), the "not connected"
// icon and the reconnect item, which is there only while the tunnel is on.
TEST_F(WindowTest, TrayShowsTheTunnelStateAndItsReconnectItemRestartsSsh) {
  ASSERT_NO_FATAL_FAILURE(start_with_tunnel_waiting(41877));
  const std::string waiting = "Pelsor · 다시 연결 대기 · ";
  std::string title;
  EXPECT_TRUE(pump_until([&] { return (title = tray_->item_property("Title")).starts_with(waiting); })) << title;
  // The cause in the user's words, not ssh's own line.
  EXPECT_NE(title.find(" 가 연결을 거부했습니다."), std::string::npos) << title;
  EXPECT_EQ(tray_->item_property("IconName"), "pelsor-manager-offline");
  const fs::path theme = tray_->item_property("IconThemePath");
  EXPECT_TRUE(fs::is_regular_file(theme / "hicolor/32x32/apps/pelsor-manager-offline.png")) << theme;

  // The six items keep their places; the new one comes last, below a separator.
  auto menu = tray_->menu();
  ASSERT_EQ(menu.size(), 8u);
  EXPECT_EQ(menu[0].label, "Pelsor 설정 " PELSOR_VERSION);
  EXPECT_EQ(menu[2].label, "Pelsor 설정 열기");
  EXPECT_EQ(menu[3].label, "잠수함 모드");
  EXPECT_EQ(menu[5].label, "Pelsor 종료");
  EXPECT_EQ(menu[6].type, "separator");
  EXPECT_EQ(menu[7].label, "터널 다시 연결");
  EXPECT_TRUE(menu[7].enabled);

  // The next ssh starts at once, not after the 15 s back-off: the log shows the request, then a run.
  const fs::path log = home_.data_dir() / "tunnel.log";
  tray_->click(menu[7].id);
  EXPECT_TRUE(pump_until([&] {
    const std::string text = test::read_text(log);
    const auto asked = text.find("터널 다시 연결: 알림 영역 메뉴에서 요청\n");
    return asked != std::string::npos && text.find("ssh 실행(", asked) != std::string::npos;
  })) << test::read_text(log);

  // Switched off through pelsor-cmd (handed to the running manager): back to the plain icon.
  test::EnvOverride env;
  env.set("XDG_RUNTIME_DIR", runtime_.string());  // where the manager's control socket is
  auto off = test::run_pelsor_cmd({"behavior.set", R"({"tunnel":false})"});
  ASSERT_EQ(off.exit_code, 0) << off.out;
  EXPECT_TRUE(pump_until([&] { return tray_->item_property("Title") == "Pelsor"; }));
  EXPECT_EQ(tray_->item_property("IconName"), "pelsor-manager");
  EXPECT_TRUE(pump_until([&] { return tray_->menu().size() == 6; }));
  quit_through_tray(*manager_);
}

// A tunnel down for a minute is told through the desktop's notification server, named by the
// program's launcher and icon. The server is not running: the bus starts it for the call, as the
// desktops whose server is activated do (run-window's stand-in records the call). The minute is
// real: the program has no switch to shorten it.
TEST_F(WindowTest, ATunnelDownForAMinuteIsToldByADesktopNotification) {
  const auto notices = platform::env_var("PELSOR_TEST_NOTICES");
  ASSERT_TRUE(notices) << "run through tests/e2e/run-window, which starts the notification server's stand-in";
  ASSERT_NO_FATAL_FAILURE(start_with_tunnel_waiting(41878));
  // The bus and its notification server serve the whole run: only this test's calls count, each
  // once its line is whole.
  const size_t earlier = test::read_text(*notices).size();
  std::string shown;
  ASSERT_TRUE(pump_until(
      [&] {
        shown = test::read_text(*notices).substr(earlier);
        return shown.ends_with('\n');
      },
      90))
      << test::read_text(home_.data_dir() / "tunnel.log");
  ASSERT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1) << shown;
  const auto call = nlohmann::json::parse(shown);
  EXPECT_EQ(call["app_name"], "Pelsor");
  EXPECT_EQ(call["app_icon"], "pelsor-manager");
  EXPECT_EQ(call["desktop_entry"], "pelsor-manager");
  EXPECT_EQ(call["summary"], "Pelsor 터널이 끊겼습니다");
  const std::string body = call["body"];
  EXPECT_TRUE(body.starts_with("1분 넘게 연결되지 않았습니다")) << body;
  EXPECT_NE(body.find(" 가 연결을 거부했습니다. 서버에서 sshd 가 실행 중인지"), std::string::npos) << body;
  quit_through_tray(*manager_);
}

TEST_F(WindowTest, ColoursFollowTheDesktopColourScheme) {
  SettingsPortal portal(1);
  ASSERT_TRUE(pump_until([&] { return portal.owns_name(); }));
  start_tray_host();
  open_page();
  const char* dark = "matchMedia('(prefers-color-scheme: dark)').matches";
  EXPECT_EQ(wait_for(std::string(dark) + " ? 'dark' : null"), "dark");
  auto window = wait_for_window();
  ASSERT_TRUE(window);
  // The page paints its dark window colour.
  EXPECT_TRUE(pump_until([&] { return x_.screenshot().count(0x1C1C1E, window->x, window->y, 720, 520) > 10000; }));

  portal.change(2);
  EXPECT_EQ(wait_for(std::string(dark) + " ? null : 'light'"), "light");
  EXPECT_TRUE(pump_until([&] { return x_.screenshot().count(0xF2F2F7, window->x, window->y, 720, 520) > 10000; }));
}

class PageBridgeTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    start_tray_host();
    open_page();
    if (HasFatalFailure()) return;
    // Replies to the test's own requests (ids from 9000000) are collected instead of reaching the page.
    page_.evaluate(R"js(window.__e2e = []; (() => { const page = window.__pelsor_reply;
      window.__pelsor_reply = (id, reply) => id >= 9000000 ? window.__e2e.push([id, reply]) : page && page(id, reply);
    })())js");
  }
};

TEST_F(PageBridgeTest, TheChannelIsReadOnlyAndRepliesArriveExactly) {
  EXPECT_EQ(page_.evaluate(R"js((() => { const before = window.ipc; try { window.ipc = null; } catch (e) {}
      try { window.ipc.postMessage = null; } catch (e) {}
      return [window.ipc === before, Object.isFrozen(window.ipc), typeof window.ipc.postMessage]; })())js"),
            nlohmann::json::parse(R"([true,true,"function"])"));

  // Unusable requests get no reply; the next good one does, in order.
  page_.evaluate(R"js(window.ipc.postMessage(JSON.stringify({id: 9000001, cmd: 'no.such'}));
    window.ipc.postMessage('not json');
    window.ipc.postMessage(JSON.stringify({id: '9000002', cmd: 'security.get'}));
    window.ipc.postMessage(JSON.stringify({id: -1, cmd: 'security.get'}));
    window.ipc.postMessage(JSON.stringify({id: 9000003, cmd: 'security.get', args: [1, 2]})); 0)js");
  auto replies = wait_for("window.__e2e.length >= 2 ? window.__e2e : null");
  ASSERT_EQ(replies.size(), 2u) << replies;
  EXPECT_EQ(replies[0], nlohmann::json::parse(R"([9000001,{"error":"알 수 없는 명령입니다: no.such","ok":false}])"));
  EXPECT_EQ(replies[1][0], 9000003);
  EXPECT_EQ(replies[1][1]["ok"], true);
  EXPECT_EQ(replies[1][1]["data"]["custom"], false);
}

TEST_F(PageBridgeTest, APelsorCmdChangeReachesTheRunningManagerAndItsPage) {
  test::EnvOverride env;
  env.set("XDG_RUNTIME_DIR", runtime_.string());  // where the manager's control socket is
  const fs::path entry = home_.path() / ".config/autostart/pelsor-manager.desktop";
  auto set = test::run_pelsor_cmd({"behavior.set", R"({"autostart":true})"});
  EXPECT_EQ(set.exit_code, 0) << set;
  ASSERT_TRUE(pump_until([&] { return fs::exists(entry); })) << "the manager did not apply it\n" << manager_->output();

  page_.evaluate("window.ipc.postMessage(JSON.stringify({id: 9000040, cmd: 'behavior.get'})); 0");
  EXPECT_EQ(wait_for("window.__e2e.length ? window.__e2e[0][1].data.autostart : null"), true);
  // A later change on the page keeps the command line's change.
  page_.evaluate(
      "window.ipc.postMessage(JSON.stringify({id: 9000041, cmd: 'behavior.set', args: {hwpGuard: false}})); 0");
  EXPECT_EQ(wait_for("window.__e2e.length >= 2 ? window.__e2e[1][1].data.autostart : null"), true);
  const std::string settings = test::read_text(home_.data_dir() / "manager.toml");
  EXPECT_NE(settings.find("autostart = true"), std::string::npos) << settings;
  EXPECT_TRUE(fs::exists(entry));
}

TEST_F(PageBridgeTest, BehaviorSetOfAutostartWritesAndRemovesTheEntry) {
  const fs::path entry = home_.path() / ".config/autostart/pelsor-manager.desktop";
  page_.evaluate(
      "window.ipc.postMessage(JSON.stringify({id: 9000020, cmd: 'behavior.set', args: {autostart: true}})); 0");
  ASSERT_TRUE(pump_until([&] { return fs::exists(entry); })) << manager_->output();
  EXPECT_NE(
      test::read_text(entry).find("\nExec=\"" + fs::canonical(PELSOR_MANAGER_PATH).string() + "\" --background\n"),
      std::string::npos)
      << test::read_text(entry);
  EXPECT_EQ(wait_for("window.__e2e.length ? window.__e2e[0][1].data.autostart : null"), true);

  page_.evaluate(
      "window.ipc.postMessage(JSON.stringify({id: 9000021, cmd: 'behavior.set', args: {autostart: false}})); 0");
  EXPECT_TRUE(pump_until([&] { return !fs::exists(entry); }));
}

TEST_F(PageBridgeTest, CancelledFileDialogAnswersNull) {
  page_.evaluate(R"js(window.ipc.postMessage(JSON.stringify({id: 9000030, cmd: 'pick.file',
      args: {title: '실행 파일 고르기', filter: 'exe'}})); 0)js");
  auto dialog = wait_for_window("_NET_WM_WINDOW_TYPE_DIALOG", "실행 파일 고르기");
  ASSERT_TRUE(dialog) << manager_->output();
  EXPECT_TRUE(page_.evaluate("window.__e2e.length === 0").get<bool>()) << "no answer before the user's";
  x_.request_close(dialog->id);
  EXPECT_EQ(wait_for("window.__e2e.length ? window.__e2e : null"),
            nlohmann::json::parse(R"([[9000030,{"data":null,"ok":true}]])"));
}

TEST_F(PageBridgeTest, TheFolderDialogOpensAtTheHomeFolderAndFitsTheScreen) {
  page_.evaluate(R"js(window.ipc.postMessage(JSON.stringify({id: 9000031, cmd: 'pick.folder',
      args: {title: '작업 폴더 선택'}})); 0)js");
  auto dialog = wait_for_window("_NET_WM_WINDOW_TYPE_DIALOG", "작업 폴더 선택");
  ASSERT_TRUE(dialog) << manager_->output();
  // The dialog sizes itself once it is up: its size counts once it stays the same over several looks.
  int same = 0;
  pump_until([&] {
    auto now = x_.viewable_window("작업 폴더 선택", "_NET_WM_WINDOW_TYPE_DIALOG");
    same = now && now->width == dialog->width && now->height == dialog->height ? same + 1 : 0;
    if (now) dialog = now;
    return same >= 10;
  });
  EXPECT_LE(dialog->height, x_.screen_height() * 85 / 100);
  EXPECT_LE(dialog->width, x_.screen_width() * 85 / 100);

  // Enter takes the folder the dialog shows when nothing is chosen in it.
  x_.press_key(dialog->id, "Return");
  EXPECT_EQ(wait_for("window.__e2e.length ? window.__e2e : null"),
            nlohmann::json::array({nlohmann::json::array({9000031, {{"data", home_.path().string()}, {"ok", true}}})}));
}

TEST_F(PageBridgeTest, TheSchemeServesOnlyItsTable) {
  // The page's content policy allows it nothing but its own fonts, so the requests go out as fonts
  // and the inspector reports what the scheme answered.
  page_.call("Network.enable");
  page_.evaluate(R"js(window.__loaded = null; Promise.allSettled(['/nothing', '/INDEX.HTML', '/fonts/',
      '/index.html?x=1', '/fonts/Pretendard-Regular.woff2'].map((path, i) => new FontFace('probe' + i,
      `url(${path})`).load())).then(all => window.__loaded = all.map(one => one.status)); 0)js");
  auto loaded = wait_for("window.__loaded");
  EXPECT_EQ(loaded, nlohmann::json::parse(R"(["rejected","rejected","rejected","rejected","fulfilled"])"));
  page_.evaluate("0");  // lets the last network events arrive

  std::map<std::string, std::string> request_ids;
  for (const auto& sent : page_.events("Network.requestWillBeSent"))
    request_ids[sent["request"]["url"]] = sent["requestId"];
  std::map<std::string, nlohmann::json> responses;
  for (const auto& received : page_.events("Network.responseReceived"))
    responses[received["response"]["url"]] = received["response"];
  auto body_size = [&](const std::string& url) {
    auto body = page_.call("Network.getResponseBody", {{"requestId", request_ids[url]}});
    std::string text = body["body"];
    return body.value("base64Encoded", false) ? text.size() / 4 * 3 - (text.ends_with("==")  ? 2
                                                                       : text.ends_with("=") ? 1
                                                                                             : 0)
                                              : text.size();
  };
  auto headers = [](const nlohmann::json& response) {
    std::map<std::string, std::string> lower;
    for (const auto& [name, value] : response["headers"].items()) {
      std::string key = name;
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      lower[key] = value;
    }
    return lower;
  };

  for (const char* path : {"/nothing", "/INDEX.HTML", "/fonts/"}) {
    const std::string url = std::string("pelsor://app") + path;
    ASSERT_TRUE(responses.contains(url)) << url;
    EXPECT_EQ(responses[url]["status"], 404) << url;
    EXPECT_TRUE(headers(responses[url]).empty()) << url << ": " << responses[url]["headers"];
    EXPECT_EQ(body_size(url), 0u) << url;
  }
  const std::map<std::string, std::string> page_headers{{"cache-control", "no-store"},
                                                        {"content-type", "text/html; charset=utf-8"}};
  const std::map<std::string, std::string> font_headers{{"cache-control", "no-store"}, {"content-type", "font/woff2"}};
  const std::string page_url = "pelsor://app/index.html?x=1";
  const std::string font_url = "pelsor://app/fonts/Pretendard-Regular.woff2";
  EXPECT_EQ(responses[page_url]["status"], 200);
  EXPECT_EQ(headers(responses[page_url]), page_headers);
  EXPECT_EQ(body_size(page_url), test::read_text(test::page_file()).size());
  EXPECT_EQ(responses[font_url]["status"], 200);
  EXPECT_EQ(headers(responses[font_url]), font_headers);
  EXPECT_EQ(body_size(font_url),
            test::read_text(test::source_dir() / "ui" / "fonts" / "Pretendard-Regular.woff2").size());
}

// The history screen loads the day it opens on in WebKit too, where the page's work for idle
// moments has to do without requestIdleCallback (the engine has none).
TEST_F(PageBridgeTest, TheHistoryScreenShowsTodaysRunLogOnEntering) {
  // The day the page took as today when it loaded: today, or yesterday if midnight has passed since.
  const auto days = page_.evaluate(R"js([0, 1].map(back => { const d = new Date(Date.now() - back * 864e5);
      return d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0') + '-' +
        String(d.getDate()).padStart(2, '0'); }))js");
  for (const std::string day : days) {
    const auto record = [&](const std::string& time, const std::string& tool, const std::string& host) {
      return R"({"ts":")" + day + "T" + time + R"(+00:00","tool":")" + tool + R"(","host":")" + host +
             R"(","exit_code":0,"duration_ms":42,"text":"uptime"})" + "\n";
    };
    test::write_text(home_.data_dir() / "logs" / (day + ".jsonl"),
                     record("09:01:00", "run_command", "web") + record("09:02:00", "claude_ask", "this-pc"));
  }
  page_.evaluate(R"js(document.querySelector('#side [data-key="logs"]').click(); 0)js");
  EXPECT_EQ(wait_for(R"js((() => { const rows = document.querySelectorAll('#lbody .tr .mono');
      return rows.length ? [...rows].map(e => e.textContent) : null; })())js"),
            nlohmann::json::parse(R"(["claude_ask","run_command"])"))
      << page_.evaluate("document.getElementById('lbody') && document.getElementById('lbody').textContent");
}

TEST_F(PageBridgeTest, NavigationLeavesOnlyForAddressesUnderTheRoot) {
  // Refused: the page stays, with its state, while a later request still finds it.
  page_.evaluate("window.__mark = 'still here'; location.href = 'about:blank'; 0");
  page_.evaluate("window.ipc.postMessage(JSON.stringify({id: 9000010, cmd: 'security.get'})); 0");
  wait_for("window.__e2e.length ? true : null");
  page_.evaluate(R"js(const link = document.createElement('a'); link.href = 'https://example.org/';
      document.body.appendChild(link); link.click(); 0)js");
  page_.evaluate("window.ipc.postMessage(JSON.stringify({id: 9000011, cmd: 'security.get'})); 0");
  wait_for("window.__e2e.length >= 2 ? true : null");
  EXPECT_EQ(page_.evaluate("location.href + ' ' + window.__mark"), "pelsor://app/index.html still here");

  // Allowed: another address under the root loads.
  page_.evaluate("location.href = 'pelsor://app/index.html?again'; 0");
  EXPECT_EQ(wait_for("location.search === '?again' && document.readyState === 'complete' ? location.href : null"),
            "pelsor://app/index.html?again");
}

// The reload keys of a browser reach no reload: what the user typed stays. The last key, which the
// page does receive, shows that the ones before it were delivered too.
TEST_F(PageBridgeTest, ReloadKeysKeepAHalfFilledForm) {
  auto window = wait_for_window();
  ASSERT_TRUE(window);
  page_.evaluate(R"js((() => { const field = document.createElement('input'); field.id = 'e2e-field';
      document.body.prepend(field); field.value = 'half'; field.focus(); window.__kept = 'typed'; return 0; })())js");
  for (const char* key : {"F5", "Control_L+r", "Control_L+Shift_L+r", "Control_L+F5", "a"})
    x_.press_key(window->id, key);
  EXPECT_EQ(wait_for(R"js((() => { const field = document.getElementById('e2e-field');
      return field && field.value.endsWith('a') ? field.value + ' ' + window.__kept : null; })())js"),
            "halfa typed");
}

// A window hidden to the tray leaves its page hidden to the engine too (which then pauses its
// drawing and slows its timers); opening it again makes the page visible.
TEST_F(PageBridgeTest, AHiddenWindowsPageIsHidden) {
  auto window = wait_for_window();
  ASSERT_TRUE(window);
  EXPECT_EQ(page_.evaluate("document.visibilityState"), "visible");
  x_.request_close(window->id);
  EXPECT_EQ(wait_for("document.visibilityState === 'hidden' ? 'hidden' : null"), "hidden");
  tray_->click(menu_id("Pelsor 설정 열기"));
  EXPECT_EQ(wait_for("document.visibilityState === 'visible' ? 'visible' : null"), "visible");
}

// The live web processes of the manager's page (WebKit names them WebKitWebProcess; the kernel
// keeps 15 characters of it).
std::vector<int> web_processes(int manager) {
  std::vector<int> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    const std::string stat = test::read_text(entry.path() / "stat");
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    if (parent == manager && state != 'Z' && stat.substr(open + 1, close - open - 1).starts_with("WebKitWebProces"))
      found.push_back(std::stoi(name));
  }
  return found;
}

// The page is there again: a new inspector connection finds it loaded.
bool page_loaded(int port) {
  try {
    PageInspector fresh;
    return fresh.connect(port, "pelsor://app/index.html") && fresh.evaluate("document.readyState") == "complete";
  } catch (const std::runtime_error&) {
    return false;  // the old page's target went away under the connection
  }
}

// A web process that crashes (here: killed) is replaced and the page loads again; the third crash
// within minutes leaves the window's text in place of the page, says so on standard error, and
// keeps the tray and pelsor-cmd's way into the manager; opening the window tries a new page.
TEST_F(PageBridgeTest, AKilledWebProcessBringsThePageBackUntilItDiesThreeTimes) {
  const std::string lost = "설정 화면을 표시하지 못했습니다.";
  page_.disconnect();  // the engine answers one inspector connection at a time
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("kill " + std::to_string(round));
    std::vector<int> killed;
    ASSERT_TRUE(pump_until([&] { return !(killed = web_processes(manager_->pid())).empty(); })) << manager_->output();
    for (int pid : killed) ::kill(pid, SIGKILL);
    auto killed_gone = [&] {
      auto now = web_processes(manager_->pid());
      return std::none_of(killed.begin(), killed.end(),
                          [&](int pid) { return std::find(now.begin(), now.end(), pid) != now.end(); });
    };
    ASSERT_TRUE(pump_until(killed_gone));
    if (round == 3) break;
    // A new web process first: until then the inspector may still list the dead page.
    ASSERT_TRUE(pump_until([&] { return killed_gone() && !web_processes(manager_->pid()).empty(); }))
        << manager_->output();
    ASSERT_TRUE(pump_until([&] { return page_loaded(inspector_port_); })) << manager_->output();
    EXPECT_EQ(manager_->output().find(lost), std::string::npos) << manager_->output();
  }
  ASSERT_TRUE(pump_until([&] { return manager_->output().find(lost) != std::string::npos; })) << manager_->output();
  EXPECT_NE(manager_->output().find("설정 화면을 그리는 프로세스가 끝났습니다."), std::string::npos)
      << manager_->output();

  // The manager still serves pelsor-cmd: the change is applied by it (it writes the entry).
  test::EnvOverride env;
  env.set("XDG_RUNTIME_DIR", runtime_.string());
  const fs::path entry = home_.path() / ".config/autostart/pelsor-manager.desktop";
  auto set = test::run_pelsor_cmd({"behavior.set", R"({"autostart":true})"});
  EXPECT_EQ(set.exit_code, 0) << set;
  EXPECT_TRUE(pump_until([&] { return fs::exists(entry); })) << "the manager did not apply it\n" << manager_->output();
  EXPECT_TRUE(tray_->has_item());

  tray_->click(menu_id("Pelsor 설정 열기"));
  EXPECT_TRUE(pump_until([&] { return page_loaded(inspector_port_); })) << manager_->output();
}

}  // namespace
}  // namespace pelsor::e2e
