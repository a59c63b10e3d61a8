// The desktop manager above its window system, written once for both front ends: the loop's first
// turn (tray, window), the tray menu's actions, the behaviour settings applied to the taskbar
// entry, the tray mark and autostart, the one way the window is revealed, the quit, the refresh of
// the page after a change through pelsor-cmd, the tunnel's state in the tray, a tray that comes
// late or never, and a page whose processes fail, that is lost, or whose runtime was updated. Each front end (app/gtk/,
// app/win32/) hands in a FrontEnd and forwards its loop's events; everything here runs on the window thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/autostart.h"
#include "app/manager.h"
#include "app/tunnel_tray.h"
#include "app/user_event.h"
#include "platform/session.h"

namespace pelsor {

inline constexpr std::string_view kTrayFailedText = "알림 영역 아이콘을 만들지 못했습니다.\n";

// What the window says while its page cannot be shown, before the reason.
inline constexpr std::string_view kPageLostText =
    "설정 화면을 표시하지 못했습니다. 창을 다시 열면 다시 시도합니다.\n\n";

// A page whose processes fail this often within the span is given up until the window is revealed
// again: a renderer that security software keeps ending must not make the page reload in a loop.
inline constexpr int kPageFailureLimit = 3;
inline constexpr std::chrono::minutes kPageFailureSpan{5};

// How long a notification area that this desktop has had before may take to appear: right after
// logon it is often not there yet.
inline constexpr std::chrono::seconds kTrayWait{60};

// The file in the data folder that remembers whether this desktop had a notification area the
// last time the manager looked: "present", or "absent" and the login session that was told.
inline constexpr std::string_view kTrayRecordName = "notification-area";

// What the core does with the tray icon once it is made.
struct TrayControls {
  std::function<void()> remove;        // takes the icon out of the notification area
  std::function<bool()> stealth_mark;  // the stealth item's mark, once the menu has flipped it
  std::function<void(bool on)> set_stealth_mark;
  std::function<void(const TrayView& view)> show_view;  // tooltip, icon and reconnect item
};

// The controls over the front end's own Tray class, held in `tray` (empty while there is no icon);
// both trays have stealth_mark, set_stealth_mark and show_tunnel.
template <typename Tray>
TrayControls tray_controls(std::unique_ptr<Tray>& tray) {
  return {
      .remove = [&tray] { tray.reset(); },
      .stealth_mark = [&tray] { return tray && tray->stealth_mark(); },
      .set_stealth_mark =
          [&tray](bool on) {
            if (tray) tray->set_stealth_mark(on);
          },
      .show_view =
          [&tray](const TrayView& view) {
            if (tray) tray->show_tunnel(view);
          },
  };
}

enum class PageRestart : std::uint8_t { after_failure, after_update };

// What a front end does on the core's behalf, on the window thread.
struct FrontEnd {
  std::function<void()> reveal_window;  // shows it, restores it, brings it to the front
  std::function<void()> hide_window;
  std::function<void(bool shown)> set_taskbar_entry;  // the window's visibility stays as it is
  std::function<void(const std::string& script)> run_page_script;
  // The tray icon and its menu, the stealth item marked as given; the failure's description.
  std::function<std::expected<void, std::string>(bool stealth)> add_tray;
  TrayControls tray;
  std::function<void(const TrayNotice& notice)> show_notice;
  std::function<void(const std::string& text)> show_box;  // the error box; returns once closed
  std::function<void()> end_loop;
  // The window's text in place of the page (the page itself is put away), and a new page in the
  // window. A restart may finish later: a failure then arrives as PageLostEvent. after_update: the
  // runtime was updated, so the old runtime's processes must have ended before the new page is
  // made (the profile folder is theirs until then).
  std::function<void(const std::string& text)> show_page_lost;
  std::function<std::expected<void, std::string>(PageRestart kind)> restart_page;
};

struct DesktopOptions {
  bool background = false;  // started with --background
  // Into the window's event loop, from any thread.
  std::function<void(UserEvent event)> post;
  std::chrono::steady_clock::duration tray_wait = kTrayWait;
  AutostartWriter set_autostart = pelsor::set_autostart;
  std::string login_session = platform::login_session();
};

class DesktopCore {
 public:
  using Clock = std::chrono::steady_clock;

  DesktopCore(ManagerRun& run, FrontEnd front, DesktopOptions options);

  // pelsor-cmd's control socket; after a behaviour change the settings are applied and the page
  // shows them again.
  void serve_control();

  // The loop's first turn: the tray icon, then the window unless it may stay hidden in the tray.
  void start_loop(Clock::time_point now);
  // Every kTunnelTrayPeriod: the tunnel's state in the tray, and another try at a late tray.
  void tick(Clock::time_point now);
  void handle(UserEvent& event, Clock::time_point now);

  // The window's close button: hides it while the tray icon is there, else ends the program.
  void close_requested();
  // The notification area started again (Explorer restarted): the icon goes back, and the window
  // stays off the taskbar in stealth mode.
  void notification_area_restarted();
  bool has_tray() const { return tray_; }

 private:
  void reveal();
  void hide();
  // A process of the page failed: a new page, unless it failed too often lately.
  void page_failed(const std::string& reason, Clock::time_point now);
  // The page cannot be shown: the services and the tray keep running, and the next reveal tries
  // a new page.
  void page_lost(const std::string& reason);
  void restart_page(PageRestart kind);
  // A runtime update is taken while nobody looks at the page: now when hidden, else at the next hide.
  void runtime_updated();
  void apply_behavior();
  void toggle_stealth();
  void quit();
  void handle_menu_item(std::string_view id);
  void show_tunnel_state(Clock::time_point now);
  bool try_tray();
  void give_up_tray();

  ManagerRun& run_;
  FrontEnd front_;
  DesktopOptions options_;
  bool stealth_ = false;  // as last applied
  bool tray_ = false;
  std::string tray_error_;
  std::optional<Clock::time_point> tray_deadline_;  // while waiting for a late notification area
  TunnelTray tunnel_tray_;
  TrayView tray_view_;                    // as last shown
  std::optional<std::string> page_lost_;  // the reason, while the window has no page
  bool restarting_page_ = false;
  std::deque<Clock::time_point> page_failures_;  // within the last kPageFailureSpan
  bool window_shown_ = false;                    // as the core last left it
  bool update_waiting_ = false;                  // a runtime update waits for the window to hide
};

}  // namespace pelsor
