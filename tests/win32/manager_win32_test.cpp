// PelsorManager.exe as a user meets it, driven from outside through its windows, its messages and
// the registry: start, window, tray, second start, quit, stealth and the Run value.
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/win32/event_loop.h"
#include "app/win32/run_value.h"
#include "app/win32/tray.h"
#include "app/win32/window.h"
#include "command/envelope.h"
#include "platform/env.h"
#include "platform/process_list.h"
#include "platform/system.h"
#include "platform/win32/win.h"
#include "support/env_override.h"
#include "support/run_program.h"
#include "support/temp_home.h"
#include "support/wait_until.h"
#include "support/wine.h"
#include "win32/manager_driver.h"

namespace pelsor {
namespace {

namespace fs = std::filesystem;

using test::error_box_text;
using test::event_window;
using test::loop_running;
using test::manager_path;
using test::ManagerProcess;
using test::settings_window;

void choose_tray_item(UINT id) { PostMessageW(event_window(), WM_COMMAND, id, 0); }

void click_tray_icon() { PostMessageW(event_window(), kTrayMessage, kTrayIconId, WM_LBUTTONUP); }

int count_settings_windows() {
  int count = 0;
  EnumWindows(
      [](HWND window, LPARAM counter) -> BOOL {
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (std::wstring_view(name) == kMainWindowClass) ++*reinterpret_cast<int*>(counter);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&count));
  return count;
}

// True when the Run value starts this build's PelsorManager.exe with --background alone.
bool run_value_starts_the_manager(const std::optional<std::wstring>& value) {
  if (!value || !value->starts_with(L"\"") || !value->ends_with(L"\" --background")) return false;
  const std::wstring program = value->substr(1, value->size() - 1 - std::wstring_view(L"\" --background").size());
  std::error_code error;
  return fs::equivalent(fs::path(program), manager_path(), error);
}

std::optional<std::wstring> run_value() {
  wchar_t data[1024] = {};
  DWORD size = sizeof(data);
  if (RegGetValueW(HKEY_CURRENT_USER, std::wstring(kRunKey).c_str(), std::wstring(kRunValueName).c_str(), RRF_RT_REG_SZ,
                   nullptr, data, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(data);
}

// A stand-in notification area: a window of the taskbar's class, placed above Explorer's (under
// Wine, above Wine's own), which Shell_NotifyIconW asks first. It answers every icon request with
// "no", or with "yes" while keeping each request it was sent.
class StandInTray {
 public:
  enum class Answer { refuse, accept };
  struct Request {
    ULONG_PTR kind = 0;           // the WM_COPYDATA's dwData
    std::vector<std::byte> data;  // its payload
  };

  explicit StandInTray(Answer answer) : answer_(answer) {
    std::promise<HWND> made;
    auto window = made.get_future();
    thread_ = std::thread([this, &made] { run(made); });
    window_ = window.get();
  }
  ~StandInTray() {
    PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
  }
  bool ready() const { return window_ != nullptr; }
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<StandInTray*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_COPYDATA && self) return self->on_copy_data(*reinterpret_cast<const COPYDATASTRUCT*>(lparam));
    if (message == WM_CLOSE) {
      DestroyWindow(window);
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }
  LRESULT on_copy_data(const COPYDATASTRUCT& request) {
    if (answer_ == Answer::refuse) return FALSE;
    const auto* bytes = static_cast<const std::byte*>(request.lpData);
    std::lock_guard lock(mutex_);
    requests_.push_back({request.dwData, std::vector<std::byte>(bytes, bytes + request.cbData)});
    return TRUE;
  }
  void run(std::promise<HWND>& made) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"Shell_TrayWnd";
    RegisterClassW(&window_class);
    HWND window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"Shell_TrayWnd", L"", WS_POPUP, 0, 0, 1, 1,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    made.set_value(window);
    if (!window) return;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  }

  const Answer answer_;
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::thread thread_;
  HWND window_ = nullptr;
};

class Manager : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(settings_window(), nullptr) << "another manager runs";
    // Wine has no WebView2 runtime: these tests see every other part of a real start.
    env_.set("PELSOR_TEST_SKIP_WEBVIEW", "1");
    (void)set_autostart(false);
  }
  void TearDown() override { (void)set_autostart(false); }

  test::TempHome home_;
  test::EnvOverride env_;
};

TEST_F(Manager, StartsWithItsWindowShownCentredOnThePrimaryMonitor) {
  ManagerProcess manager({});
  ASSERT_TRUE(manager.started());
  ASSERT_TRUE(loop_running());
  HWND window = settings_window();
  EXPECT_TRUE(test::wait_until([&] { return IsWindowVisible(window) != 0; }));

  RECT client{};
  GetClientRect(window, &client);
  const UINT dpi = GetDpiForWindow(window);
  EXPECT_EQ(client.right, MulDiv(720, static_cast<int>(dpi), 96));
  EXPECT_EQ(client.bottom, MulDiv(520, static_cast<int>(dpi), 96));

  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor));
  RECT outer{};
  GetWindowRect(window, &outer);
  const RECT& area = monitor.rcMonitor;
  EXPECT_EQ(outer.left, area.left + std::max(((area.right - area.left) - (outer.right - outer.left)) / 2, 0L));
  EXPECT_EQ(outer.top, area.top + std::max(((area.bottom - area.top) - (outer.bottom - outer.top)) / 2, 0L));
  EXPECT_EQ(count_settings_windows(), 1);
}

TEST_F(Manager, CloseButtonHidesTheWindowWhileTheTrayIconStays) {
  ManagerProcess manager({});
  ASSERT_TRUE(loop_running());
  HWND window = settings_window();
  ASSERT_TRUE(test::wait_until([&] { return IsWindowVisible(window) != 0; }));
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_TRUE(test::wait_until([&] { return IsWindowVisible(window) == 0; }));
  ASSERT_TRUE(loop_running());
  EXPECT_FALSE(manager.ended());
  // The tray's open item brings it back.
  choose_tray_item(kTrayItemOpen);
  EXPECT_TRUE(test::wait_until([&] { return IsWindowVisible(window) != 0; }));
}

TEST_F(Manager, BackgroundStartStaysHiddenUntilTheTrayIconIsClicked) {
  ManagerProcess manager({"--background"});
  ASSERT_TRUE(loop_running());
  HWND window = settings_window();
  EXPECT_FALSE(IsWindowVisible(window));
  click_tray_icon();
  EXPECT_TRUE(test::wait_until([&] { return IsWindowVisible(window) != 0; }));
}

TEST_F(Manager, BackgroundFlagIsOnlyTheExactArgument) {
  for (const char* argument : {"--BACKGROUND", "-background"}) {
    ManagerProcess manager({argument});
    ASSERT_TRUE(loop_running()) << argument;
    EXPECT_TRUE(test::wait_until([] { return IsWindowVisible(settings_window()) != 0; })) << argument;
    choose_tray_item(kTrayItemQuit);
    EXPECT_EQ(manager.wait_for_exit(), 0) << argument;
  }
}

TEST_F(Manager, SecondStartShowsTheFirstWindowAndEndsWithZero) {
  ManagerProcess first({"--background"});
  ASSERT_TRUE(loop_running());
  HWND window = settings_window();
  ASSERT_FALSE(IsWindowVisible(window));

  ManagerProcess second({});
  EXPECT_EQ(second.wait_for_exit(), 0);
  EXPECT_TRUE(test::wait_until([&] { return IsWindowVisible(window) != 0; }));
  EXPECT_EQ(count_settings_windows(), 1);
  EXPECT_FALSE(first.ended());
}

// The first manager's error boxes carry its window's caption: a second start must not take one of
// them for the window. The box here is newer than the window, so it comes first in a search by
// caption alone.
TEST_F(Manager, SecondStartPassesOverABoxWithTheWindowsCaption) {
  ManagerProcess first({"--background"});
  ASSERT_TRUE(loop_running());
  HWND window = settings_window();
  ASSERT_FALSE(IsWindowVisible(window));
  std::jthread box_thread([] { MessageBoxW(nullptr, L"오류", test::kManagerTitle.c_str(), MB_OK | MB_ICONERROR); });
  HWND box = nullptr;
  ASSERT_TRUE(test::wait_until([&] { return (box = FindWindowW(L"#32770", test::kManagerTitle.c_str())) != nullptr; }));

  ManagerProcess second({});
  EXPECT_EQ(second.wait_for_exit(), 0);
  EXPECT_TRUE(test::wait_until([&] { return IsWindowVisible(window) != 0; })) << "the second start showed the box";
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  choose_tray_item(kTrayItemQuit);
  EXPECT_EQ(first.wait_for_exit(), 0);
}

// An icon request as Wine's Shell_NotifyIconW hands it to the notification area: the request
// (NIM_ADD, NIM_DELETE…) is the message's number, and the payload starts with the icon's window,
// id, flags, callback message and tip, then state and state mask, the balloon's text, its
// time-out, its title and its flags. Explorer on Windows receives another layout.
struct WineIconRequest {
  ULONG_PTR request = 0;
  std::uint32_t window = 0;
  UINT id = 0;
  UINT flags = 0;
  UINT callback = 0;
  std::wstring tip;
  std::wstring info;
  std::wstring info_title;
  DWORD info_flags = 0;
};

std::wstring wide_field(const StandInTray::Request& sent, std::size_t offset, std::size_t length) {
  std::wstring text(length, L'\0');
  std::memcpy(text.data(), sent.data.data() + offset, length * sizeof(wchar_t));
  return text.substr(0, text.find(L'\0'));
}

std::optional<WineIconRequest> read_wine_icon_request(const StandInTray::Request& sent) {
  constexpr std::size_t kTipOffset = 16, kTipLength = 128;
  constexpr std::size_t kInfoOffset = 280, kInfoLength = 256, kInfoTitleOffset = 796, kInfoTitleLength = 64;
  constexpr std::size_t kInfoFlagsOffset = 924;
  if (sent.data.size() < kTipOffset + kTipLength * sizeof(wchar_t)) return std::nullopt;
  WineIconRequest icon;
  icon.request = sent.kind;
  std::memcpy(&icon.window, sent.data.data(), 4);
  std::memcpy(&icon.id, sent.data.data() + 4, 4);
  std::memcpy(&icon.flags, sent.data.data() + 8, 4);
  std::memcpy(&icon.callback, sent.data.data() + 12, 4);
  icon.tip = wide_field(sent, kTipOffset, kTipLength);
  if (sent.data.size() >= kInfoFlagsOffset + 4) {
    icon.info = wide_field(sent, kInfoOffset, kInfoLength);
    icon.info_title = wide_field(sent, kInfoTitleOffset, kInfoTitleLength);
    std::memcpy(&icon.info_flags, sent.data.data() + kInfoFlagsOffset, 4);
  }
  return icon;
}

// The requests for the manager's icon, in the order sent.
std::vector<WineIconRequest> icon_requests(const StandInTray& tray, HWND events) {
  std::vector<WineIconRequest> found;
  for (const auto& sent : tray.requests()) {
    auto icon = read_wine_icon_request(sent);
    if (icon && icon->window == static_cast<std::uint32_t>(reinterpret_cast<UINT_PTR>(events)) &&
        icon->id == kTrayIconId)
      found.push_back(*icon);
  }
  return found;
}

TEST_F(Manager, QuitItemTakesTheIconAwayAndEndsTheProgramWithZero) {
  if (!test::running_under_wine()) GTEST_SKIP() << "reads the icon requests in the form Wine sends them";
  StandInTray tray(StandInTray::Answer::accept);
  ASSERT_TRUE(tray.ready());
  ManagerProcess manager({});
  ASSERT_TRUE(loop_running());
  HWND events = event_window();
  ASSERT_TRUE(test::wait_until([&] { return !icon_requests(tray, events).empty(); }));
  const WineIconRequest added = icon_requests(tray, events).front();
  EXPECT_EQ(added.request, static_cast<ULONG_PTR>(NIM_ADD));
  EXPECT_EQ(added.callback, kTrayMessage);
  EXPECT_EQ(added.tip, L"Pelsor");

  choose_tray_item(kTrayItemQuit);
  EXPECT_EQ(manager.wait_for_exit(), 0);
  EXPECT_EQ(event_window(), nullptr);
  const auto requests = icon_requests(tray, events);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().request, static_cast<ULONG_PTR>(NIM_DELETE));
}

// The tunnel's state in the tooltip and, once it has been down for a minute, a balloon; the
// reconnect item and a wake-up from sleep start the next attempt without the back-off. The
// tunnel's server is a closed port, so every attempt fails (or ssh.exe is missing): the tunnel
// waits to reconnect.
TEST_F(Manager, TrayShowsTheTunnelStateAndNotifiesAfterAMinuteDown) {
  if (!test::running_under_wine()) GTEST_SKIP() << "reads the icon requests in the form Wine sends them";
  test::write_text(home_.data_dir() / "hosts.toml",
                   "[[host]]\nname = 'gw'\nkind = 'ssh'\nhost = '127.0.0.1'\nport = 9\nuser = 'tester'\n");
  auto on = test::run_pelsor_cmd({"behavior.set", R"({"tunnel":true,"tunnelVia":"gw","tunnelPort":41879})"});
  ASSERT_EQ(on.exit_code, 0) << on.out;
  StandInTray tray(StandInTray::Answer::accept);
  ASSERT_TRUE(tray.ready());
  ManagerProcess manager({"--background"});
  ASSERT_TRUE(loop_running());
  HWND events = event_window();
  auto sent = [&](const std::function<bool(const WineIconRequest&)>& match) {
    for (const auto& icon : icon_requests(tray, events))
      if (match(icon)) return true;
    return false;
  };

  EXPECT_TRUE(test::wait_until([&] {
    return sent([](const WineIconRequest& icon) {
      return icon.request == NIM_MODIFY && (icon.flags & NIF_TIP) &&
             icon.tip.starts_with(L"Pelsor · 다시 연결 대기 · ");
    });
  })) << test::read_text(home_.data_dir() / "tunnel.log");
  // What the tooltip says after the state is the cause the running manager gives, not ssh's words.
  const auto status = test::run_pelsor_cmd({"tunnel.status"});
  const json reply = json::parse(status.out, nullptr, false);
  const std::string cause = reply.is_object() ? reply["data"].value("cause", "") : "";
  ASSERT_FALSE(cause.empty()) << status.out;
  const std::wstring shown = L"Pelsor · 다시 연결 대기 · " + platform::to_wide(cause).substr(0, 12);
  EXPECT_TRUE(test::wait_until([&] {
    return sent([&](const WineIconRequest& icon) { return (icon.flags & NIF_TIP) && icon.tip.starts_with(shown); });
  })) << cause;

  const fs::path log = home_.data_dir() / "tunnel.log";
  choose_tray_item(kTrayItemReconnect);
  EXPECT_TRUE(test::wait_until([&] {
    const std::string text = test::read_text(log);
    const auto asked = text.find("터널 다시 연결: 알림 영역 메뉴에서 요청\n");
    return asked != std::string::npos && text.find(" ssh ", asked) != std::string::npos;
  })) << test::read_text(log);

  // Windows tells every top-level window of a wake-up; Wine sends no such message of its own.
  const size_t asked_before = test::read_text(log).size();
  DWORD_PTR answer = 0;
  ASSERT_NE(SendMessageTimeoutW(events, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0, SMTO_BLOCK, 20000, &answer), 0);
  EXPECT_TRUE(test::wait_until([&] {
    const std::string text = test::read_text(log).substr(asked_before);
    const auto asked = text.find("터널 다시 연결: 절전에서 깨어남\n");
    return asked != std::string::npos && text.find(" ssh ", asked) != std::string::npos;
  })) << test::read_text(log);

  // The minute is real: the program has no switch to shorten it.
  EXPECT_TRUE(test::wait_until(
      [&] {
        return sent([](const WineIconRequest& icon) {
          return icon.request == NIM_MODIFY && (icon.flags & NIF_INFO) &&
                 icon.info_title == L"Pelsor 터널이 끊겼습니다" &&
                 icon.info.starts_with(L"1분 넘게 연결되지 않았습니다") && icon.info_flags == NIIF_WARNING;
        });
      },
      std::chrono::seconds(150)))
      << test::read_text(log);

  choose_tray_item(kTrayItemQuit);
  EXPECT_EQ(manager.wait_for_exit(), 0);
}

// Wine has no UI Automation, so the guard the manager starts says so in its log once and ends:
// that line proves the manager started it. On Windows the guard keeps running silently.
TEST_F(Manager, StartsTheDialogGuard) {
  if (!test::running_under_wine()) GTEST_SKIP() << "the guard only logs its start-up failure under Wine";
  ManagerProcess manager({"--background"});
  ASSERT_TRUE(loop_running());
  const fs::path log = home_.data_dir() / "hwpguard.log";
  EXPECT_TRUE(test::wait_until([&] {
    return test::read_text(log).find("UI Automation 초기화 실패: ") != std::string::npos;
  })) << test::read_text(log);
}

TEST_F(Manager, MenuCommandsOutsideTheMenuDoNothing) {
  ManagerProcess manager({"--background"});
  ASSERT_TRUE(loop_running());
  choose_tray_item(kTrayItemVersion);
  choose_tray_item(99);
  ASSERT_TRUE(loop_running());
  EXPECT_FALSE(IsWindowVisible(settings_window()));
  EXPECT_FALSE(manager.ended());
}

// The stealth setting as the running manager holds it, asked through pelsor-cmd: reading
// manager.toml over and over would hold the file open while the manager replaces it.
std::optional<bool> saved_stealth() {
  auto reply = test::run_pelsor_cmd({"behavior.get"});
  json parsed = json::parse(reply.out, nullptr, false);
  if (reply.exit_code != 0 || !parsed.is_object() || !parsed["data"].is_object()) return std::nullopt;
  const json& stealth = parsed["data"]["stealth"];
  if (!stealth.is_boolean()) return std::nullopt;
  return stealth.get<bool>();
}

TEST_F(Manager, StealthItemSavesTheSettingAndItsMarkFollows) {
  ManagerProcess manager({"--background"});
  ASSERT_TRUE(loop_running());
  ASSERT_EQ(saved_stealth(), false);
  choose_tray_item(kTrayItemStealth);
  EXPECT_TRUE(test::wait_until([] { return saved_stealth() == true; }));
  EXPECT_NE(test::read_text(home_.data_dir() / "manager.toml").find("stealth_mode = true"), std::string::npos);
  // Chosen again, the mark was set: the wish is now off.
  choose_tray_item(kTrayItemStealth);
  EXPECT_TRUE(test::wait_until([] { return saved_stealth() == false; }));
  EXPECT_NE(test::read_text(home_.data_dir() / "manager.toml").find("stealth_mode = false"), std::string::npos);
}

TEST_F(Manager, RunValueAppearsAndGoesWithBehaviorSet) {
  ManagerProcess manager({"--background"});
  ASSERT_TRUE(loop_running());
  ASSERT_FALSE(run_value());

  // pelsor-cmd hands the command to the running manager, which applies the behaviour.
  auto on = test::run_pelsor_cmd({"behavior.set", R"({"autostart":true})"});
  ASSERT_EQ(on.exit_code, 0) << on;
  EXPECT_TRUE(test::wait_until([&] { return run_value_starts_the_manager(run_value()); }))
      << platform::from_wide(run_value().value_or(L"(none)"));

  auto off = test::run_pelsor_cmd({"behavior.set", R"({"autostart":false})"});
  ASSERT_EQ(off.exit_code, 0) << off;
  EXPECT_TRUE(test::wait_until([&] { return !run_value(); }));
}

TEST_F(Manager, AutostartSavedAsOnWritesTheRunValueAtStartUp) {
  auto on = test::run_pelsor_cmd({"behavior.set", R"({"autostart":true})"});
  ASSERT_EQ(on.exit_code, 0) << on;
  (void)set_autostart(false);  // as if the program had been moved since
  ManagerProcess manager({"--background"});
  ASSERT_TRUE(loop_running());
  EXPECT_TRUE(run_value_starts_the_manager(run_value())) << platform::from_wide(run_value().value_or(L"(none)"));
}

TEST_F(Manager, WithoutANotificationAreaTheErrorBoxIsShownAndTheCloseButtonEnds) {
  StandInTray refusing(StandInTray::Answer::refuse);
  ASSERT_TRUE(refusing.ready());
  ManagerProcess manager({"--background"});
  ASSERT_TRUE(manager.started());

  HWND box = test::wait_for_error_box();
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(error_box_text(box).starts_with(L"알림 영역 아이콘을 만들지 못했습니다.\n"))
      << platform::from_wide(error_box_text(box));
  test::press_ok(box);

  // Without a tray icon the window shows even after --background, and closing it ends the program.
  HWND window = nullptr;
  ASSERT_TRUE(test::wait_until([&] {
    window = FindWindowW(kMainWindowClass, nullptr);
    return window && IsWindowVisible(window);
  }));
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(manager.wait_for_exit(), 0);
}

// A start into the background on a desktop whose missing notification area an earlier logon has
// already told of: neither the box nor the window, and the program keeps running (a second start
// reaches the window).
TEST_F(Manager, WithoutANotificationAreaTheBoxOfAnEarlierLogonIsNotShownAgain) {
  StandInTray refusing(StandInTray::Answer::refuse);
  ASSERT_TRUE(refusing.ready());
  test::write_text(home_.data_dir() / "notification-area", "absent an-earlier-logon\n");
  ManagerProcess manager({"--background"});
  // The loop's first turn is where the box would open: once it handles messages, it has passed.
  ASSERT_TRUE(loop_running());
  EXPECT_EQ(FindWindowW(L"#32770", test::kManagerTitle.c_str()), nullptr);
  EXPECT_FALSE(IsWindowVisible(settings_window()));
  EXPECT_FALSE(manager.ended());
}

// In stealth mode the window is owned by a hidden window, which keeps its taskbar button away:
// Explorer's restart (TaskbarCreated) and a second start that shows it from another process must
// leave it so, and turning stealth off makes it a window of its own again.
TEST_F(Manager, StealthKeepsTheWindowOwnedThroughExplorersRestartAndASecondStart) {
  auto stealth = test::run_pelsor_cmd({"behavior.set", R"({"stealth":true})"});
  ASSERT_EQ(stealth.exit_code, 0) << stealth;
  ManagerProcess manager({"--background"});
  ASSERT_TRUE(loop_running());
  HWND window = settings_window();
  auto owned = [&] { return GetWindow(window, GW_OWNER) != nullptr; };
  EXPECT_TRUE(owned());

  PostMessageW(event_window(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  ASSERT_TRUE(loop_running());
  EXPECT_TRUE(owned());

  ManagerProcess second({});
  EXPECT_EQ(second.wait_for_exit(), 0);
  ASSERT_TRUE(test::wait_until([&] { return IsWindowVisible(window) != 0; }));
  ASSERT_TRUE(loop_running());
  EXPECT_TRUE(owned());

  choose_tray_item(kTrayItemStealth);  // the mark was set: the wish is off
  EXPECT_TRUE(test::wait_until([&] { return !owned(); }));
  choose_tray_item(kTrayItemStealth);
  EXPECT_TRUE(test::wait_until(owned));
}

// Whether the bytes sent to 127.0.0.1:port come back the same.
bool echoes(int port, const std::string& payload) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const DWORD timeout_ms = 5000;
  setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms), sizeof timeout_ms);
  std::string back;
  if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(socket, payload.data(), static_cast<int>(payload.size()), 0) == static_cast<int>(payload.size())) {
    char chunk[256];
    for (int got; back.size() < payload.size() && (got = recv(socket, chunk, sizeof chunk, 0)) > 0;)
      back.append(chunk, static_cast<size_t>(got));
  }
  closesocket(socket);
  WSACleanup();
  return back == payload;
}

// The tunnel's ssh: an ssh.exe that the process started.
std::uint32_t ssh_child_of(DWORD parent) {
  for (const auto& process : platform::list_processes())
    if (process.parent_pid == parent && platform::image_is_program(process.name, "ssh")) return process.pid;
  return 0;
}

bool process_runs(std::uint32_t pid) {
  platform::Handle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
  return process.valid() && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

// The tunnel through the real ssh: test_winssh (tests/win32/relay) runs these tests with the
// stand-in ssh.exe in System32\OpenSSH relaying to the real ssh on Linux, and names in
// PELSOR_TEST_TUNNEL the test sshd's port and user, the key (a Windows path), the local echo
// port and the remote port to forward. That program also checks that the real ssh is gone.
class ManagerTunnel : public Manager {
 protected:
  void SetUp() override {
    Manager::SetUp();
    const auto given = platform::env_var("PELSOR_TEST_TUNNEL");
    if (!given) GTEST_SKIP() << "needs the ssh relay: test_winssh runs it";
    const json setup = json::parse(*given);
    remote_ = setup["remote"];
    test::write_text(home_.data_dir() / "hosts.toml",
                     "[[host]]\nname = 'pc'\nkind = 'local'\n[[host]]\nname = 'gw'\nkind = 'ssh'\nhost = '127.0.0.1'\n"
                     "port = " +
                         std::to_string(setup["port"].get<int>()) + "\nuser = '" + setup["user"].get<std::string>() +
                         "'\nidentity_file = '" + setup["key"].get<std::string>() + "'\naccept_new_host_key = true\n");
    test::write_text(home_.data_dir() / "manager.toml",
                     "tunnel_local_port = " + std::to_string(setup["echo"].get<int>()) + "\n");
  }

  // Switches the running manager's tunnel on and waits until traffic flows; its ssh.exe, or 0.
  std::uint32_t tunnel_carrying_traffic(const ManagerProcess& manager) {
    auto on = test::run_pelsor_cmd(
        {"behavior.set", json{{"tunnel", true}, {"tunnelVia", "gw"}, {"tunnelPort", remote_}}.dump()});
    EXPECT_EQ(on.exit_code, 0) << on;
    std::uint32_t ssh = 0;
    EXPECT_TRUE(test::wait_until([&] { return (ssh = ssh_child_of(manager.pid())) != 0; }));
    EXPECT_TRUE(test::wait_until([&] { return echoes(remote_, "through the tunnel"); }))
        << test::read_text(home_.data_dir() / "tunnel.log");
    return ssh;
  }

  // The real ssh's session carried the forward: with it gone, the server's end of it closes.
  bool forward_closes() {
    return test::wait_until([&] { return !echoes(remote_, "x"); });
  }

  int remote_ = 0;
};

TEST_F(ManagerTunnel, QuitEndsTheProcessWithTheTunnelsSshGone) {
  ManagerProcess manager({"--background"});
  ASSERT_TRUE(loop_running());
  const std::uint32_t ssh = tunnel_carrying_traffic(manager);
  ASSERT_NE(ssh, 0u);

  choose_tray_item(kTrayItemQuit);
  EXPECT_EQ(manager.wait_for_exit(), 0);
  EXPECT_FALSE(process_runs(ssh));
  EXPECT_TRUE(forward_closes());
}

// Ended from outside (Task Manager), the manager cannot stop its tunnel: the job object that
// holds the tunnel's ssh.exe ends it when the manager's last handle on the job goes.
TEST_F(ManagerTunnel, EndedFromOutsideItsTunnelsSshGoesWithIt) {
  ManagerProcess manager({"--background"});
  ASSERT_TRUE(loop_running());
  const std::uint32_t ssh = tunnel_carrying_traffic(manager);
  ASSERT_NE(ssh, 0u);

  manager.end_from_outside();
  EXPECT_TRUE(test::wait_until([&] { return !process_runs(ssh); }));
  EXPECT_TRUE(forward_closes());
}

// The tunnel's ssh.exe names its server session over its own connection, and the manager keeps
// that as this PC's record, under this PC's machine id; test_winssh compares the tunnel's
// arguments, as the real ssh received them, with the Linux build's.
TEST_F(ManagerTunnel, RecordsTheSessionItsTunnelNamed) {
  ManagerProcess manager({"--background"});
  ASSERT_TRUE(loop_running());
  ASSERT_NE(tunnel_carrying_traffic(manager), 0u);
  const fs::path log = home_.data_dir() / "tunnel.log";
  EXPECT_TRUE(test::wait_until(
      [&] { return test::read_text(log).find("을 쥘 이 연결의 서버 세션 기록: sshd pid ") != std::string::npos; },
      std::chrono::seconds(60)))
      << test::read_text(log);
  fs::path record;
  for (const auto& entry : fs::directory_iterator(home_.data_dir()))
    if (entry.path().filename().string().starts_with("tunnel-sessions-")) record = entry.path();
  ASSERT_FALSE(record.empty()) << test::read_text(log);
  const json kept = json::parse(test::read_text(record), nullptr, false);
  EXPECT_EQ(kept["machine"], platform::machine_id()) << kept;
  EXPECT_EQ(kept["remote_port"], remote_) << kept;
  ASSERT_EQ(kept["sessions"].size(), 1u) << kept;
  EXPECT_EQ(kept["sessions"][0]["name"], "sshd") << kept;

  choose_tray_item(kTrayItemQuit);
  EXPECT_EQ(manager.wait_for_exit(), 0);
}

}  // namespace
}  // namespace pelsor
