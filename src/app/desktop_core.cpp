#include "app/desktop_core.h"

#include <cstdint>
#include <filesystem>
#include <utility>

#include "api/dispatch.h"
#include "command/envelope.h"
#include "platform/fs.h"
#include "util/text.h"

namespace pelsor {

namespace {

enum class TrayKind : std::uint8_t { unknown, present, absent };

// The record's text: "present", or "absent" and the login session in which the box said so.
struct TrayRecord {
  TrayKind kind = TrayKind::unknown;
  std::string session;
  bool operator==(const TrayRecord&) const = default;
};

constexpr std::string_view kPresent = "present";
constexpr std::string_view kAbsent = "absent";

std::filesystem::path tray_record_path(const AppState& state) { return state.data_dir / kTrayRecordName; }

TrayRecord read_tray_record(const AppState& state) {
  auto text = platform::read_file(tray_record_path(state));
  if (!text) return {};
  const std::string_view line = trim(*text);
  if (line == kPresent) return {TrayKind::present, ""};
  if (line.starts_with(kAbsent) && (line.size() == kAbsent.size() || line[kAbsent.size()] == ' '))
    return {TrayKind::absent, std::string(trim(line.substr(kAbsent.size())))};
  return {};
}

// Best effort: without the file the next start simply asks again.
void write_tray_record(const AppState& state, const TrayRecord& record) {
  if (read_tray_record(state) == record) return;
  const std::string text = record.kind == TrayKind::present ? std::string(kPresent) + "\n"
                                                            : std::string(kAbsent) + " " + record.session + "\n";
  (void)platform::replace_file(tray_record_path(state), text);  // NOLINT(bugprone-unused-return-value)
}

}  // namespace

DesktopCore::DesktopCore(ManagerRun& run, FrontEnd front, DesktopOptions options)
    : run_(run), front_(std::move(front)), options_(std::move(options)), stealth_(run.start_flags().stealth) {}

void DesktopCore::serve_control() {
  run_.serve_control([post = options_.post] {
    post(ApplyBehaviorEvent{});
    post(RefreshBehaviorEvent{});
  });
}

void DesktopCore::start_loop(Clock::time_point now) {
  show_tunnel_state(now);
  const bool made = try_tray();
  // A notification area seen before is only late (the desktop is still starting): wait for it.
  if (!made && read_tray_record(*run_.state()).kind == TrayKind::present) tray_deadline_ = now + options_.tray_wait;
  if (!made && !tray_deadline_)
    give_up_tray();
  else if (!options_.background)
    reveal();
}

void DesktopCore::tick(Clock::time_point now) {
  if (tray_deadline_) {
    if (try_tray())
      tray_deadline_.reset();
    else if (now >= *tray_deadline_)
      give_up_tray();
  }
  show_tunnel_state(now);
}

void DesktopCore::handle(UserEvent& event, Clock::time_point now) {
  if (auto* reply = std::get_if<ReplyEvent>(&event))
    front_.run_page_script(reply_script(reply->id, reply->json));
  else if (std::holds_alternative<ApplyBehaviorEvent>(event))
    apply_behavior();
  else if (std::holds_alternative<RefreshBehaviorEvent>(event))
    front_.run_page_script(std::string(kRefreshBehaviorScript));
  else if (auto* item = std::get_if<MenuItemEvent>(&event))
    handle_menu_item(item->id);
  else if (std::holds_alternative<ShowRequestedEvent>(event))
    reveal();
  else if (auto* failed = std::get_if<PageFailedEvent>(&event))
    page_failed(failed->reason, now);
  else if (auto* lost = std::get_if<PageLostEvent>(&event))
    page_lost(lost->reason);
  else if (std::holds_alternative<RuntimeUpdateEvent>(event))
    runtime_updated();
}

void DesktopCore::close_requested() {
  if (tray_)
    hide();
  else
    front_.end_loop();
}

void DesktopCore::notification_area_restarted() {
  if (tray_) {
    front_.tray.remove();
    tray_ = false;
  }
  if (try_tray()) tray_deadline_.reset();
  // The new taskbar gives every shown window a button again.
  if (stealth_) front_.set_taskbar_entry(false);
}

// Each failure is answered with a new page, on this later turn of the loop and never inside the
// web view's own handler, until the page has failed kPageFailureLimit times within
// kPageFailureSpan; then the window says so until the user opens it again.
void DesktopCore::page_failed(const std::string& reason, Clock::time_point now) {
  if (page_lost_) return;  // the next reveal tries again
  while (!page_failures_.empty() && now - page_failures_.front() >= kPageFailureSpan) page_failures_.pop_front();
  page_failures_.push_back(now);
  if (page_failures_.size() >= static_cast<std::size_t>(kPageFailureLimit))
    page_lost(reason);
  else
    restart_page(PageRestart::after_failure);
}

void DesktopCore::page_lost(const std::string& reason) {
  page_lost_ = reason;
  update_waiting_ = false;  // the next page is made with whatever runtime is installed then
  front_.show_page_lost(std::string(kPageLostText) + reason);
}

void DesktopCore::restart_page(PageRestart kind) {
  // A new page handles the loop's messages while it starts: an event among them leaves it be.
  if (restarting_page_) return;
  restarting_page_ = true;
  auto restarted = front_.restart_page(kind);
  restarting_page_ = false;
  if (restarted)
    page_lost_.reset();
  else
    page_lost(restarted.error());
}

// Making the page again throws away what the user typed into it: only while the window is hidden.
void DesktopCore::runtime_updated() {
  if (page_lost_) return;
  if (window_shown_)
    update_waiting_ = true;
  else
    restart_page(PageRestart::after_update);
}

// The one way the window comes forward (tray, second start): a page that was lost is tried again
// with a fresh count of failures, and in stealth mode the window stays off the taskbar, which
// showing it would otherwise undo.
void DesktopCore::reveal() {
  window_shown_ = true;
  front_.reveal_window();
  if (page_lost_) {
    page_failures_.clear();
    restart_page(PageRestart::after_failure);
  }
  if (stealth_) front_.set_taskbar_entry(false);
}

void DesktopCore::hide() {
  front_.hide_window();
  window_shown_ = false;
  if (std::exchange(update_waiting_, false)) restart_page(PageRestart::after_update);
}

// Makes the taskbar entry, the tray's check mark and the autostart entry agree with the saved
// settings, read again each time.
void DesktopCore::apply_behavior() {
  const BehaviorFlags flags = behavior_flags(*run_.state());
  stealth_ = flags.stealth;
  front_.set_taskbar_entry(!flags.stealth);
  if (tray_) front_.tray.set_stealth_mark(flags.stealth);
  if (auto applied = options_.set_autostart(flags.autostart); !applied)
    front_.show_box("시작 시 실행 설정을 적용하지 못했습니다.\n" + applied.error());
}

// The menu has already flipped the mark: it holds the user's wish. The save's failure is not
// shown; apply_behavior then puts the mark back to what is saved.
void DesktopCore::toggle_stealth() {
  json args = json::object();
  args["stealth"] = front_.tray.stealth_mark();
  (void)dispatch_command(*run_.state(), "behavior.set", args);  // NOLINT(bugprone-unused-return-value)
  apply_behavior();
  front_.run_page_script(std::string(kRefreshBehaviorScript));
}

void DesktopCore::quit() {
  run_.stop();
  front_.tray.remove();
  tray_ = false;
  front_.end_loop();
}

void DesktopCore::handle_menu_item(std::string_view id) {
  if (!tray_) return;
  if (id == kMenuOpen)
    reveal();
  else if (id == kMenuStealth)
    toggle_stealth();
  else if (id == kMenuQuit)
    quit();
  else if (id == kMenuReconnect)
    reconnect_tunnel(*run_.state());
}

// Shows the tunnel's state in the tray and notifies when it has been down a minute or is back.
void DesktopCore::show_tunnel_state(Clock::time_point now) {
  TrayUpdate update = tunnel_tray_.update(read_tunnel_snapshot(*run_.state()), now);
  tray_view_ = update.view;
  if (tray_) front_.tray.show_view(update.view);
  if (update.notice) front_.show_notice(*update.notice);
}

bool DesktopCore::try_tray() {
  auto made = front_.add_tray(stealth_);
  if (!made) {
    tray_error_ = made.error();
    return false;
  }
  tray_ = true;
  front_.tray.show_view(tray_view_);
  write_tray_record(*run_.state(), {TrayKind::present, ""});
  return true;
}

// No notification area: the user is told, and the window is the way in. A desktop that has none
// for good (plain GNOME) tells it once: at a later logon the box stays away, and a start into the
// background (the autostart entry's) stays hidden, since a second start shows the window. Within
// the logon that told it, a new start tells it again.
void DesktopCore::give_up_tray() {
  tray_deadline_.reset();
  const TrayRecord record = read_tray_record(*run_.state());
  const bool told = record.kind == TrayKind::absent && record.session != options_.login_session;
  if (!told) {
    write_tray_record(*run_.state(), {TrayKind::absent, options_.login_session});
    front_.show_box(std::string(kTrayFailedText) + tray_error_);
  }
  if (!told || !options_.background) reveal();
}

}  // namespace pelsor
