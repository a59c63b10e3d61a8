// The web view steps of the manager's start-up under Wine with the vendor's loader
// (WebView2Loader.dll of the WebView2 SDK, carried in PelsorManager.exe): the loader file in the
// local application folder, the runtime check's box where no runtime is installed, and, with the
// stand-in runtime installed where the loader looks for one (fake_runtime.h), the web view host
// started through the real loader: the page served through the scheme and a command answered.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/desktop_core.h"
#include "app/page_server.h"
#include "platform/env.h"
#include "platform/local_ipc.h"
#include "platform/session.h"
#include "platform/win32/win.h"
#include "support/build_paths.h"
#include "support/env_override.h"
#include "support/temp_home.h"
#include "support/wait_until.h"
#include "support/wine.h"
#include "util/path.h"
#include "util/text.h"
#include "win32/fake_runtime.h"
#include "win32/manager_driver.h"
#include "win32/standin_log.h"

namespace pelsor {
namespace {

namespace fs = std::filesystem;
using test::ManagerProcess;

const std::wstring kMissingRuntimeBox =
    L"WebView2 런타임을 찾지 못했습니다.\n"
    L"\n"
    L"Microsoft Edge WebView2 Runtime 을 설치한 뒤 다시 실행해 주세요.\n"
    L"https://developer.microsoft.com/microsoft-edge/webview2/";

const std::string kLoaderFailure = "WebView2 로더를 준비하지 못했습니다.\n";
const std::wstring kRuntimeVersion = L"120.0.2210.91";

fs::path standin_browser_dll() { return test::bin_dir() / "standin-embedded-browser.dll"; }

// A start in a fresh home whose local application folder is <home>\AppData\Local, on a machine
// without a WebView2 runtime until a test installs the stand-in one.
class WebViewStart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(test::settings_window(), nullptr) << "another manager runs";
    env_.set("LOCALAPPDATA", path_to_utf8(local_));
    env_.set("PELSOR_TEST_RUNTIME_LOG", path_to_utf8(runtime_log_));
    if (test::running_under_wine())
      saved_wine_local_ = test::set_wine_environment("LOCALAPPDATA", path_to_utf8(local_));
    carried_ = test::read_text(PELSOR_WEBVIEW2_LOADER_FILE);
    ASSERT_GT(carried_.size(), 2u);
  }
  void TearDown() override {
    if (saved_wine_local_) test::set_wine_environment("LOCALAPPDATA", *saved_wine_local_);
    std::error_code ignored;
    fs::remove_all(run_folder(), ignored);
  }

  // Starts the program, waits for its error box and presses OK: the box's text, and whether the
  // program then ended with 0.
  struct BoxSeen {
    std::optional<std::wstring> text;
    int exit_code = -1;
  };
  static BoxSeen start_until_box(const fs::path& program) {
    ManagerProcess manager(program, {});
    BoxSeen seen;
    if (!manager.started()) {
      ADD_FAILURE() << "could not start " << path_to_utf8(program) << ": error " << manager.start_error();
      return seen;
    }
    HWND box = test::wait_for_error_box();
    if (!box) {
      ADD_FAILURE() << "no box appeared; the program " << (manager.ended() ? "ended" : "still runs");
      return seen;
    }
    seen.text = test::error_box_text(box);
    test::press_ok(box);
    seen.exit_code = manager.wait_for_exit();
    return seen;
  }

  bool data_folder_made() const { return fs::exists(home_.data_dir()); }
  fs::path loader_file() const { return loader_dir_ / "WebView2Loader.dll"; }
  // Temporary files of the loader's write left in its folder, by name. (Wine's ReplaceFileW keeps a
  // copy of its own, rf*.tmp, after it failed; that one is Wine's, not the program's.)
  std::vector<std::string> leftovers() const {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(loader_dir_, error)) {
      const std::string name = path_to_utf8(entry.path().filename());
      if (name != "WebView2Loader.dll" && name.find("WebView2Loader") != std::string::npos) found.push_back(name);
    }
    return found;
  }
  // What the stand-in runtime wrote, one entry a line; empty when the loader never reached it.
  std::vector<std::string> runtime_log() const {
    std::vector<std::string> lines;
    // Kept in a variable: split_lines gives views into it, and GCC 12 ends a temporary of the
    // loop's range before the body runs.
    const std::string text = test::read_text(runtime_log_);
    for (std::string_view line : split_lines(text)) lines.emplace_back(line);
    return lines;
  }
  fs::path install_runtime() {
    return runtime_.install(home_.path() / "EdgeWebView", kRuntimeVersion, standin_browser_dll());
  }

  // Sends RUN for a fresh run folder to the desktop pipe until it answers: the answer.
  static std::string run_through_desk_pipe() {
    const fs::path run = run_folder();
    fs::create_directories(run);
    test::write_text(run / "run.ps1", "Write-Output ran\r\n");
    const fs::path pipe =
        fs::path(L"\\\\.\\pipe\\pelsor-desk-" + platform::to_wide(platform::env_var("USERNAME").value_or("")));
    std::string reply;
    test::wait_until([&] {
      auto connection = platform::connect_local(pipe);
      if (!connection || !platform::send_once(*connection, "RUN " + path_to_utf8(run) + "\n")) return false;
      auto part = platform::receive_some(*connection, 4096);
      reply = part ? *part : "";
      return !reply.empty();
    });
    return reply;
  }
  static fs::path run_folder() { return fs::path(platform::user_temp_dir()) / "pelsor-5e11e1a5e1"; }

  test::TempHome home_;
  test::EnvOverride env_;
  test::FakeRuntime runtime_;  // none installed until install_runtime
  fs::path local_ = home_.path() / "AppData" / "Local";
  fs::path loader_dir_ = local_ / "Pelsor";
  fs::path runtime_log_ = home_.path() / "runtime.log";
  std::string carried_;
  std::optional<std::string> saved_wine_local_;
};

TEST_F(WebViewStart, WithoutARuntimeTheBoxEndsStartUpBeforeAnyDataFolder) {
  auto seen = start_until_box(test::manager_path());
  EXPECT_EQ(seen.text, kMissingRuntimeBox);
  EXPECT_EQ(seen.exit_code, 0);
  EXPECT_FALSE(data_folder_made());
  // The only file left behind is the vendor's loader, whole.
  EXPECT_EQ(test::read_text(loader_file()), carried_);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// Registrations that the vendor's loader does not take for a usable runtime.
struct UnusableRuntime {
  const char* name;
  std::wstring folder;  // the version folder's name
  bool browser_dll;
};

void PrintTo(const UnusableRuntime& c, std::ostream* out) { *out << c.name; }

class WebViewStartUnusable : public WebViewStart, public ::testing::WithParamInterface<UnusableRuntime> {};

TEST_P(WebViewStartUnusable, ShowsTheSameBox) {
  const fs::path folder = install_runtime().parent_path() / GetParam().folder;
  fs::rename(home_.path() / "EdgeWebView" / kRuntimeVersion, folder);
  if (!GetParam().browser_dll) fs::remove(folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
  const std::wstring value = folder.wstring();
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE,
                            L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\ClientState\\"
                            L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
                            L"EBWebView", REG_SZ, value.c_str(), static_cast<DWORD>((value.size() + 1) * 2)),
            ERROR_SUCCESS);
  auto seen = start_until_box(test::manager_path());
  EXPECT_EQ(seen.text, kMissingRuntimeBox);
  EXPECT_EQ(seen.exit_code, 0);
  EXPECT_FALSE(data_folder_made());
  EXPECT_TRUE(runtime_log().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, WebViewStartUnusable,
                         ::testing::Values(UnusableRuntime{"FolderWithoutTheBrowserDll", L"120.0.2210.91", false},
                                           UnusableRuntime{"FolderNotNamedAsAVersion", L"runtime", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The box of a failed loader step: the prefix, the path concerned, ": " and a system text.
bool names_failure_of(const std::optional<std::wstring>& text, const fs::path& path) {
  const std::wstring expected = platform::to_wide(kLoaderFailure + path_to_utf8(path) + ": ");
  return text && text->starts_with(expected) && text->size() > expected.size();
}

TEST_F(WebViewStart, LoaderFileOfAnotherSizeIsReplaced) {
  test::write_text(loader_file(), "an older loader");
  auto seen = start_until_box(test::manager_path());
  EXPECT_EQ(seen.text, kMissingRuntimeBox);
  EXPECT_EQ(test::read_text(loader_file()), carried_);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// Same size, other bytes (a damaged or planted file): replaced by the carried loader, which then
// finds the installed runtime.
TEST_F(WebViewStart, LoaderFileOfTheCarriedSizeButOtherBytesIsReplaced) {
  install_runtime();
  std::string same_size = carried_;
  same_size[same_size.size() / 2] ^= 0x5A;
  test::write_text(loader_file(), same_size);
  ManagerProcess manager(test::manager_path(), {});
  ASSERT_TRUE(manager.started());
  ASSERT_TRUE(test::wait_until([&] { return !runtime_log().empty() || manager.ended(); }))
      << "the runtime was never reached";
  EXPECT_FALSE(manager.ended()) << "ended with " << manager.wait_for_exit();
  EXPECT_TRUE(runtime_log()[0].starts_with("environment ")) << runtime_log()[0];
  EXPECT_TRUE(test::read_text(loader_file()) == carried_) << "the file was kept";
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(WebViewStart, FolderThatCannotBeMadeIsNamedInTheBox) {
  test::write_text(loader_dir_, "a file where the folder belongs");
  auto seen = start_until_box(test::manager_path());
  EXPECT_TRUE(names_failure_of(seen.text, loader_dir_)) << platform::from_wide(seen.text.value_or(L"(no box)"));
  EXPECT_EQ(seen.exit_code, 0);
  EXPECT_FALSE(data_folder_made());
}

TEST_F(WebViewStart, ReplacingALockedLoaderFileIsNamedInTheBox) {
  test::write_text(loader_file(), "an older loader, in use");
  // Open without delete sharing: the file cannot be replaced while this handle lives.
  platform::Handle in_use(CreateFileW(loader_file().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(in_use.valid());
  auto seen = start_until_box(test::manager_path());
  EXPECT_TRUE(names_failure_of(seen.text, loader_file())) << platform::from_wide(seen.text.value_or(L"(no box)"));
  EXPECT_EQ(seen.exit_code, 0);
  in_use.reset();
  EXPECT_EQ(test::read_text(loader_file()), "an older loader, in use");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  EXPECT_FALSE(data_folder_made());
}

// The stand-in runtime installed where the vendor's loader looks for one: the manager's host is
// started through the real loader, the page is served through the scheme, the page's command is
// answered, and a program that the desktop pipe starts afterwards sees no WEBVIEW2_* variable.
TEST_F(WebViewStart, WithTheStandinRuntimeThePageIsServedAndACommandAnswered) {
  install_runtime();
  test::StandinLog standins;
  // A debugging port from the user's environment would let every local user drive the page.
  env_.set("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--remote-debugging-port=9222");
  ManagerProcess manager(test::manager_path(), {});
  ASSERT_TRUE(manager.started());
  const bool replied = test::wait_until([&] {
    for (const auto& line : runtime_log())
      if (line.starts_with("script window.__pelsor_reply(7,")) return true;
    return manager.ended();
  });
  const std::vector<std::string> log = runtime_log();
  std::string shown;
  for (const auto& line : log) shown += line + "\n";
  ASSERT_TRUE(replied && !manager.ended())
      << "the manager ended with " << manager.wait_for_exit() << "; the runtime saw:\n"
      << shown;

  const std::string page = "https://pelsor.localhost/index.html";
  const PageResponse expected = serve_address(kWebView2Page, page);
  ASSERT_GE(log.size(), 5u) << shown;
  EXPECT_EQ(log[0], "environment " + path_to_utf8(loader_dir_ / "webview") + " " + path_to_utf8(loader_file()));
  // The manager's own options reach the runtime, and the variable does not.
  EXPECT_EQ(log[1], "options ||" + platform::from_wide(PELSOR_WEBVIEW2_TARGET_VERSION) + " variable (unset)");
  EXPECT_EQ(log[2], "navigated " + page + " allowed");
  EXPECT_EQ(log[3], "served 200 " + std::to_string(expected.body.size()) +
                        " Content-Type: text/html; charset=utf-8|Cache-Control: no-store");
  // The background colour went through the controller (the page's light or dark colour, opaque).
  EXPECT_TRUE(log[4] == "background 255 242 242 247" || log[4] == "background 255 28 28 30") << log[4];
  bool answered = false;
  for (const auto& line : log)
    answered =
        answered || (line.starts_with("script window.__pelsor_reply(7,") &&
                     line.find("\"ok\":true") != std::string::npos && line.find(PELSOR_VERSION) != std::string::npos);
  EXPECT_TRUE(answered) << shown;
  EXPECT_TRUE(fs::exists(home_.data_dir() / "hosts.toml"));

  // A run through the desktop pipe starts PowerShell (the stand-in), which records its command
  // line and any WEBVIEW2_* variable it inherited.
  EXPECT_EQ(run_through_desk_pipe(), "OK\n");
  ASSERT_TRUE(test::wait_until([&] { return !standins.lines().empty(); })) << "PowerShell was not started";
  for (const auto& line : standins.lines()) EXPECT_FALSE(line.starts_with("env WEBVIEW2_")) << line;
}

// The text in place of the page (a static control of the settings window), or nothing.
std::optional<std::wstring> page_lost_text() {
  std::optional<std::wstring> found;
  EnumChildWindows(
      test::settings_window(),
      [](HWND child, LPARAM out) -> BOOL {
        const std::wstring text = test::window_text(child);
        if (text.starts_with(platform::to_wide(kPageLostText)))
          *reinterpret_cast<std::optional<std::wstring>*>(out) = text;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// A web view that cannot be made at start-up (security software holding the runtime at logon)
// leaves the program running without a box: the services answer, the window says why, and the
// next reveal makes the page. The same with --background, where the window stays hidden.
class WebViewStartRefused : public WebViewStart, public ::testing::WithParamInterface<bool> {};

TEST_P(WebViewStartRefused, TheServicesRunAndTheNextRevealMakesThePage) {
  const bool background = GetParam();
  install_runtime();
  const fs::path refuse = home_.path() / "refuse";
  test::write_text(refuse, "");
  env_.set("PELSOR_TEST_RUNTIME_REFUSE", path_to_utf8(refuse));
  ManagerProcess manager(test::manager_path(),
                         background ? std::vector<std::string>{"--background"} : std::vector<std::string>{});
  ASSERT_TRUE(manager.started());
  ASSERT_TRUE(test::loop_running()) << "ended: " << manager.ended();
  ASSERT_TRUE(test::wait_until([] { return page_lost_text().has_value(); })) << "no text in place of the page";
  const std::string text = platform::from_wide(*page_lost_text());
  EXPECT_NE(text.find("WebView2 를 시작하지 못했습니다.\n런타임을 시작하지 못했습니다: "), std::string::npos) << text;
  EXPECT_EQ(FindWindowW(L"#32770", test::kManagerTitle.c_str()), nullptr) << "a box was shown";
  EXPECT_EQ(IsWindowVisible(test::settings_window()) != FALSE, !background);
  EXPECT_EQ(run_through_desk_pipe(), "OK\n");
  EXPECT_TRUE(fs::exists(home_.data_dir() / "hosts.toml"));

  fs::remove(refuse);
  PostMessageW(test::settings_window(), kRevealRequestMessage, 0, 0);
  const bool replied = test::wait_until([&] {
    for (const auto& line : runtime_log())
      if (line.starts_with("script window.__pelsor_reply(7,")) return true;
    return manager.ended();
  });
  ASSERT_TRUE(replied && !manager.ended()) << "the page did not come";
  EXPECT_FALSE(page_lost_text().has_value());
  EXPECT_TRUE(IsWindowVisible(test::settings_window()));
}

// A process of the page that fails (the stand-in fails each new page after its first reply) gets
// a new page from the manager, until the third failure within minutes leaves the window's text,
// without a box and with the services running.
struct PageFailure {
  const char* name;
  const char* what;    // PELSOR_TEST_RUNTIME_AFTER_REPLY
  const char* reason;  // in the window's text
};

void PrintTo(const PageFailure& c, std::ostream* out) { *out << c.name; }

class WebViewPageFailing : public WebViewStart, public ::testing::WithParamInterface<PageFailure> {};

TEST_P(WebViewPageFailing, ThePageIsMadeAgainUntilTheThirdFailureShowsTheText) {
  install_runtime();
  env_.set("PELSOR_TEST_RUNTIME_AFTER_REPLY", GetParam().what);
  ManagerProcess manager(test::manager_path(), {});
  ASSERT_TRUE(manager.started());
  ASSERT_TRUE(test::wait_until([&] { return page_lost_text().has_value() || manager.ended(); }));
  ASSERT_FALSE(manager.ended()) << "ended with " << manager.wait_for_exit();
  int environments = 0, failures = 0, replies = 0;
  std::string shown;
  for (const auto& line : runtime_log()) {
    shown += line + "\n";
    environments += line.starts_with("environment ");
    failures += line == std::string("failed ") + GetParam().what;
    replies += line.starts_with("script window.__pelsor_reply(7,");
  }
  EXPECT_EQ(environments, 3) << shown;
  EXPECT_EQ(failures, 3) << shown;
  EXPECT_EQ(replies, 3) << shown;
  const std::string text = platform::from_wide(page_lost_text().value_or(L""));
  EXPECT_NE(text.find(GetParam().reason), std::string::npos) << text;
  EXPECT_EQ(FindWindowW(L"#32770", test::kManagerTitle.c_str()), nullptr) << "a box was shown";
  EXPECT_EQ(run_through_desk_pipe(), "OK\n");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, WebViewPageFailing,
    ::testing::Values(PageFailure{"RendererExited", "renderer", "설정 화면을 그리는 프로세스가 끝났습니다."},
                      PageFailure{"BrowserExited", "browser", "WebView2 의 브라우저 프로세스가 끝났습니다."},
                      PageFailure{"RendererUnresponsive", "unresponsive", "설정 화면이 응답하지 않습니다."}),
    [](const auto& info) { return std::string(info.param.name); });

// A newer runtime while the window is hidden: the page is closed, and only once the old browser
// process has ended is a new environment made, whose page answers again.
TEST_F(WebViewStart, ARuntimeUpdateWhileHiddenMakesANewEnvironmentAfterTheOldBrowserEnds) {
  install_runtime();
  env_.set("PELSOR_TEST_RUNTIME_AFTER_REPLY", "update");
  ManagerProcess manager(test::manager_path(), {"--background"});
  ASSERT_TRUE(manager.started());
  auto replies = [&] {
    int count = 0;
    for (const auto& line : runtime_log()) count += line.starts_with("script window.__pelsor_reply(7,");
    return count;
  };
  const bool answered = test::wait_until([&] { return replies() >= 2 || manager.ended(); });
  std::vector<std::string> kinds;  // the log's lines by their first word, without the page's own
  std::string shown;
  for (const auto& line : runtime_log()) {
    shown += line + "\n";
    const std::string kind = line.substr(0, line.find(' '));
    if (kind == "environment" || kind == "new" || kind == "browser") kinds.push_back(kind);
  }
  ASSERT_TRUE(answered && !manager.ended()) << shown;
  EXPECT_EQ(kinds, (std::vector<std::string>{"environment", "new", "browser", "environment"})) << shown;
  EXPECT_FALSE(IsWindowVisible(test::settings_window()));
}

INSTANTIATE_TEST_SUITE_P(Starts, WebViewStartRefused, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "InTheBackground" : "Shown"; });

// The released program (the installer's) ignores the test builds' switch that skips the web
// view: scripts/test-windows runs this test on the installed PelsorManager.exe, named in
// PELSOR_RELEASED_MANAGER. In a test build the switch works, so there is nothing to check.
TEST_F(WebViewStart, ReleasedManagerIgnoresTheSkipSwitch) {
  const auto released = platform::env_var("PELSOR_RELEASED_MANAGER");
  if (!released) GTEST_SKIP() << "PELSOR_RELEASED_MANAGER names no released program";
  env_.set("PELSOR_TEST_SKIP_WEBVIEW", "1");
  auto seen = start_until_box(path_from_utf8(*released));
  EXPECT_EQ(seen.text, kMissingRuntimeBox);
  EXPECT_EQ(seen.exit_code, 0);
  EXPECT_FALSE(data_folder_made());
}

}  // namespace
}  // namespace pelsor
