// What the notification area shows of the reverse tunnel, decided once for both shells: the
// tooltip, which icon, whether the "터널 다시 연결" item is there, and when a desktop notification
// says that the tunnel has been down for a minute or is back. Driven by tunnel.status snapshots
// and a clock the caller passes in.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "command/app_state.h"

namespace pelsor {

inline constexpr std::string_view kMenuReconnect = "reconnect";
inline constexpr std::string_view kMenuReconnectText = "터널 다시 연결";

// How long the tunnel is down before the notification says so.
inline constexpr std::chrono::seconds kTunnelDownNotice{60};

// How often the shells look at the tunnel.
inline constexpr std::chrono::seconds kTunnelTrayPeriod{1};

struct TunnelSnapshot {
  std::string state;    // tunnel.status "state"
  std::string error;    // tunnel.status "error"
  bool notify = false;  // the tunnel_notify setting
  std::string cause;    // tunnel.status "cause": why it is down, said so that the user can act
};

// tunnel.status and the notification setting, through the command service; a failed call reads as
// a tunnel that is off.
TunnelSnapshot read_tunnel_snapshot(AppState& state);

enum class TrayIconKind : std::uint8_t {
  normal,
  offline,  // the tunnel is on and not connected
};

struct TrayView {
  std::string tooltip;
  TrayIconKind icon = TrayIconKind::normal;
  bool reconnect_item = false;
  bool operator==(const TrayView&) const = default;
};

struct TrayNotice {
  std::string title;
  std::string body;
  bool down = false;  // the tunnel went down (a warning), rather than came back
  bool operator==(const TrayNotice&) const = default;
};

struct TrayUpdate {
  TrayView view;
  std::optional<TrayNotice> notice;  // to show now
};

class TunnelTray {
 public:
  using Clock = std::chrono::steady_clock;
  TrayUpdate update(const TunnelSnapshot& snapshot, Clock::time_point now);

 private:
  std::optional<Clock::time_point> down_since_;  // while on and not connected
  bool down_counted_ = false;                    // the minute has passed during this outage
  bool down_shown_ = false;                      // and the notification said so
};

// The item's log reason in tunnel.log.
inline constexpr std::string_view kReconnectReason = "알림 영역 메뉴에서 요청";

}  // namespace pelsor
