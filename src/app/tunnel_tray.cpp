#include "app/tunnel_tray.h"

#include "api/dispatch.h"
#include "command/args.h"

namespace pelsor {

namespace {

constexpr std::string_view kOffState = "꺼짐";
constexpr std::string_view kConnectedPrefix = "연결됨";
// An error is shown only where it explains the state: while waiting for the next attempt, and
// while the settings cannot be used. During "연결 중" the last error belongs to an earlier attempt.
constexpr std::string_view kWaitingState = "다시 연결 대기";
constexpr std::string_view kSettingsState = "설정 확인 필요";
// Windows keeps at most 127 characters of a tooltip; a long ssh message is cut before that.
constexpr std::size_t kTooltipCodePoints = 100;

std::string cut_to_code_points(const std::string& text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (++count > limit) return text.substr(0, i) + "…";
  }
  return text;
}

// Why it is down in the user's words when the tunnel knows, else ssh's own last line.
const std::string& reason_of(const TunnelSnapshot& snapshot) {
  return snapshot.cause.empty() ? snapshot.error : snapshot.cause;
}

std::string tooltip_for(const TunnelSnapshot& snapshot) {
  std::string text = "Pelsor · " + snapshot.state;
  if (!reason_of(snapshot).empty() && (snapshot.state == kWaitingState || snapshot.state == kSettingsState))
    text += " · " + reason_of(snapshot);
  return cut_to_code_points(text, kTooltipCodePoints);
}

TrayNotice down_notice(const TunnelSnapshot& snapshot) {
  std::string body = "1분 넘게 연결되지 않았습니다";
  body += reason_of(snapshot).empty() ? " (" + snapshot.state + ")" : ": " + reason_of(snapshot);
  return {"Pelsor 터널이 끊겼습니다", body, true};
}

}  // namespace

TunnelSnapshot read_tunnel_snapshot(AppState& state) {
  TunnelSnapshot snapshot{std::string(kOffState), "", false, ""};
  if (CommandResult status = dispatch_command(state, "tunnel.status", nullptr)) {
    snapshot.state = arg_string(*status, "state");
    snapshot.error = arg_string(*status, "error");
    snapshot.cause = arg_string(*status, "cause");
  }
  if (CommandResult behavior = dispatch_command(state, "behavior.get", nullptr))
    snapshot.notify = arg_bool(*behavior, "tunnelNotify").value_or(false);
  return snapshot;
}

TrayUpdate TunnelTray::update(const TunnelSnapshot& snapshot, Clock::time_point now) {
  TrayUpdate update;
  if (snapshot.state == kOffState) {
    down_since_.reset();
    down_counted_ = down_shown_ = false;
    update.view = {"Pelsor", TrayIconKind::normal, false};
    return update;
  }
  update.view.tooltip = tooltip_for(snapshot);
  update.view.reconnect_item = true;
  if (snapshot.state.starts_with(kConnectedPrefix)) {
    if (down_shown_ && snapshot.notify)
      update.notice = TrayNotice{"Pelsor 터널이 다시 연결되었습니다", snapshot.state, false};
    down_since_.reset();
    down_counted_ = down_shown_ = false;
    return update;
  }
  update.view.icon = TrayIconKind::offline;
  if (!down_since_) down_since_ = now;
  if (!down_counted_ && now - *down_since_ >= kTunnelDownNotice) {
    // Counted also with notifications off, so no "down" notice comes late when they are switched
    // on, and no "back" notice follows one that was never shown.
    down_counted_ = true;
    down_shown_ = snapshot.notify;
    if (down_shown_) update.notice = down_notice(snapshot);
  }
  return update;
}

}  // namespace pelsor
