// The dialog guard over real windows: the Win32 window source (window enumeration, class names,
// the owner's image path, the Alt+N message pair) with windows of the stand-in hwp.exe and
// xhwp.exe of tests/win32/standins/. Wine has no UI Automation, so these tests read the element from the
// window itself: the stand-in's title stands for the element's name and its child window's class
// for the element's class. What UI Automation reports for Hangul's real dialog, only Windows shows.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "hwpguard/dialog_guard.h"
#include "platform/process.h"
#include "platform/win32/win.h"
#include "platform/win32/window_parts.h"
#include "support/temp_home.h"
#include "support/wait_until.h"
#include "support/wine.h"
#include "util/path.h"
#include "util/text.h"
#include "win32/standin_log.h"

namespace pelsor {
namespace {

namespace fs = std::filesystem;
using test::wait_until;

const std::string kPermissionText = "문서에 접근하려는 시도가 있습니다.\nC:\\문서\\보고서.hwp\n허용하시겠습니까?";

// One stand-in dialog, open until it is pressed or closed.
class Dialog {
 public:
  Dialog(const std::string& program, const std::string& inner_class, const std::string& text)
      : folder_(test::make_temp_dir("pelsor-dialog")) {
    platform::SpawnRequest request;
    request.program = path_to_utf8(test::program_folder() / program);
    request.args = {path_to_utf8(folder_ / "report"), inner_class, text};
    request.capture_stdout = request.capture_stderr = false;
    auto started = platform::spawn_process(request);
    EXPECT_TRUE(started) << started.error().text;
    if (started) process_ = std::move(*started);
    EXPECT_TRUE(wait_until([&] { return !report().empty(); })) << program << ": no window (is there a display?)";
  }
  ~Dialog() {
    std::error_code ignored;
    process_.reset();
    fs::remove_all(folder_, ignored);
  }

  std::vector<std::string> report() const {
    const std::string text = test::read_text(folder_ / "report");
    std::vector<std::string> out;
    for (std::string_view line : split_lines(text)) out.emplace_back(line);
    return out;
  }

  // Asks the window to close, after whatever was posted to it before.
  void close() const {
    for (WindowHandle handle : platform::win32_window_parts().top_level_windows()) {
      DWORD pid = 0;
      ::GetWindowThreadProcessId(reinterpret_cast<HWND>(handle), &pid);
      if (process_ && pid == process_->pid()) ::PostMessageW(reinterpret_cast<HWND>(handle), WM_CLOSE, 0, 0);
    }
  }

 private:
  fs::path folder_;
  std::unique_ptr<platform::ChildProcess> process_;
};

std::optional<WindowElement> element_from_window(WindowHandle handle) {
  HWND window = reinterpret_cast<HWND>(handle);
  wchar_t inner_class[256] = {};
  if (HWND inner = ::GetWindow(window, GW_CHILD)) ::GetClassNameW(inner, inner_class, 256);
  wchar_t title[1024] = {};
  ::GetWindowTextW(window, title, 1024);
  return WindowElement{platform::from_wide(inner_class), platform::from_wide(title)};
}

class DialogGuardOnWindows : public ::testing::Test {
 protected:
  WindowSource source() {
    WindowSource source = platform::win32_window_parts();
    source.element = element_from_window;
    auto enumerate = source.top_level_windows;
    source.top_level_windows = [this, enumerate] {
      ++scans_;
      return enumerate();
    };
    return source;
  }

  GuardLog collect() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      log_.push_back(line);
    };
  }

  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }

  std::atomic<int> scans_{0};
  std::mutex mutex_;
  std::vector<std::string> log_;
};

TEST_F(DialogGuardOnWindows, PressesOnlyHangulsPermissionDialogAndOnlyWhileSwitchedOn) {
  Dialog permission("hwp.exe", "MessageBoxImpl", kPermissionText);
  Dialog no_phrase("hwp.exe", "MessageBoxImpl", "저장하지 못했습니다.\nC:\\문서\\보고서.hwp");
  Dialog other_inner("hwp.exe", "ErrorBoxImpl", kPermissionText);
  Dialog other_program("xhwp.exe", "MessageBoxImpl", kPermissionText);

  // Switched off, a cycle touches no window.
  GuardMemory memory;
  WindowSource off_source = source();
  for (int i = 0; i < 3; ++i) guard_tick(memory, off_source, false, GuardClock::now(), collect());
  EXPECT_EQ(scans_.load(), 0);

  std::atomic<bool> on{true};
  std::jthread guard([&](std::stop_token stop) {
    run_guard([&]() -> std::expected<WindowSource, std::string> { return source(); }, on, collect(), stop);
  });
  ASSERT_TRUE(wait_until([&] { return permission.report().size() == 2; }));
  EXPECT_EQ(permission.report()[1], "모두 허용 20310001 E0310001");
  // Two more whole scans: every other dialog has been looked at since.
  const int seen = scans_.load();
  ASSERT_TRUE(wait_until([&] { return scans_.load() >= seen + 2; }));
  guard.request_stop();
  guard.join();

  for (const Dialog* untouched : {&no_phrase, &other_inner, &other_program}) {
    untouched->close();
    ASSERT_TRUE(wait_until([&] { return untouched->report().size() == 2; }));
    EXPECT_EQ(untouched->report(), (std::vector<std::string>{"open", "closed"}));
  }
  EXPECT_EQ(log(), std::vector<std::string>{"접근 허용 창 자동 승인(모두 허용) C:\\문서\\보고서.hwp"});
}

TEST_F(DialogGuardOnWindows, WithoutUiAutomationLogsTheFailureOnceAndEnds) {
  if (!test::running_under_wine()) GTEST_SKIP() << "Windows has UI Automation";
  std::atomic<bool> on{true};
  std::jthread guard([&](std::stop_token stop) { run_guard(open_desktop_source, on, collect(), stop); });
  ASSERT_TRUE(wait_until([&] { return !log().empty(); }));
  guard.join();
  ASSERT_EQ(log().size(), 1u);
  EXPECT_TRUE(log()[0].starts_with("UI Automation 초기화 실패: ")) << log()[0];
}

}  // namespace
}  // namespace pelsor
