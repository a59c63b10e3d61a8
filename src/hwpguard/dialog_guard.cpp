#include "hwpguard/dialog_guard.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "hwpguard/guard_switch.h"
#include "store/activity_log.h"
#include "util/text.h"

namespace pelsor {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::string_view kWindowClassPrefix = "HwndWrapper[hwp.exe";
constexpr std::string_view kImageEnding = "\\hwp.exe";
constexpr std::string_view kElementClass = "MessageBoxImpl";
constexpr std::string_view kPhrase = "접근하려는 시도";

constexpr milliseconds kIdleWait = seconds(1);
constexpr milliseconds kScanWait{500};
constexpr auto kPressAgainAfter = seconds(2);
constexpr auto kForgetAfter = seconds(30);

bool ends_with_ignoring_ascii_case(std::string_view text, std::string_view ending) {
  if (text.size() < ending.size()) return false;
  text = text.substr(text.size() - ending.size());
  for (size_t i = 0; i < ending.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != ending[i]) return false;
  }
  return true;
}

// The cheap tests, before anything is asked of the automation element.
bool looks_like_hwp_window(const WindowSource& source, WindowHandle window) {
  if (!source.is_visible(window)) return false;
  if (!source.class_name(window).starts_with(kWindowClassPrefix)) return false;
  auto image = source.image_path(window);
  return image && ends_with_ignoring_ascii_case(*image, kImageEnding);
}

// The line of the dialog's text naming the file: a drive path or a network path.
std::string path_line(std::string_view text) {
  for (std::string_view line : split_lines(text)) {
    if (line.find(":\\") != std::string_view::npos || line.starts_with("\\\\")) return trimmed(line);
  }
  return {};
}

void forget_old_windows(GuardMemory& memory, const WindowSource& source, GuardClock::time_point now) {
  std::erase_if(memory.handled,
                [&](const auto& entry) { return !source.exists(entry.first) || now - entry.second >= kForgetAfter; });
}

void handle_window(GuardMemory& memory, const WindowSource& source, WindowHandle window, GuardClock::time_point now,
                   const GuardLog& log) {
  auto known = memory.handled.find(window);
  if (known != memory.handled.end() && now - known->second < kPressAgainAfter) return;
  auto element = source.element(window);
  if (!element || element->class_name != kElementClass) return;
  if (!element->name || element->name->find(kPhrase) == std::string::npos) return;
  source.press_alt_n(window);
  bool first_time = known == memory.handled.end();
  memory.handled[window] = now;
  if (first_time) log("접근 허용 창 자동 승인(모두 허용) " + path_line(*element->name));
}

}  // namespace

milliseconds guard_tick(GuardMemory& memory, const WindowSource& source, bool on, GuardClock::time_point now,
                        const GuardLog& log) {
  if (!on) return kIdleWait;
  forget_old_windows(memory, source, now);
  std::vector<WindowHandle> candidates;
  for (WindowHandle window : source.top_level_windows())
    if (looks_like_hwp_window(source, window)) candidates.push_back(window);
  for (WindowHandle window : candidates) handle_window(memory, source, window, now, log);
  return kScanWait;
}

void run_guard(const std::function<std::expected<WindowSource, std::string>()>& open_source,
               const std::atomic<bool>& on, const GuardLog& log, const std::stop_token& stop) {
  auto source = open_source();
  if (!source) {
    log("UI Automation 초기화 실패: " + source.error());
    return;
  }
  GuardMemory memory;
  std::mutex mutex;
  std::condition_variable_any wake;
  while (!stop.stop_requested()) {
    auto wait = guard_tick(memory, *source, on.load(std::memory_order_relaxed), GuardClock::now(), log);
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, wait, [] { return false; });
  }
}

std::expected<WindowSource, std::string> open_desktop_source() {
  auto source = platform::open_desktop_windows();
  if (!source) return std::unexpected(source.error().text);
  return std::move(*source);
}

void start_dialog_guard() {
  std::thread([] {
    run_guard(open_desktop_source, hwp_guard_switch(),
              [](const std::string& line) { ActivityLog::append(ActivityFile::hwpguard, line); });
  }).detach();
}

}  // namespace pelsor
