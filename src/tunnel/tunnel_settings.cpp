#include "tunnel/tunnel_settings.h"

#include "store/activity_log.h"
#include "util/text.h"

namespace pelsor {

namespace {

// Host and user are passed to ssh as "user@host": nothing that ssh could read as an option or a
// second destination may get through.
bool valid_token(std::string_view token) {
  if (token.empty() || token.front() == '-') return false;
  for (char c : token) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-' || c == '@';
    if (!ok) return false;
  }
  return true;
}

std::uint16_t tunnel_host_port(std::string_view text) {
  unsigned long long value = 0;
  if (parse_unsigned(trim(text), 65535, value)) return static_cast<std::uint16_t>(value);
  return 22;
}

// The configuration, or the problem that keeps the settings from being used.
std::expected<TunnelConfig, std::string> tunnel_config(const AppState& state) {
  const std::string via = trimmed(state.behavior.tunnel_via);
  const HostEntry* host = nullptr;
  if (state.hosts) {
    for (const HostEntry& candidate : state.hosts->hosts) {
      if (trim(candidate.name) == via) {
        host = &candidate;
        break;
      }
    }
  }
  if (!host)
    return std::unexpected(via.empty() ? std::string("터널 서버를 고르세요")
                                       : "`" + via + "` 호스트가 목록에 없습니다");
  const std::string quoted = "`" + host->name + "`";
  if (!is_ssh_host(*host)) return std::unexpected(quoted + " 는 ssh 호스트가 아닙니다");
  if (!trim(host->jump).empty())
    return std::unexpected(quoted + " 는 다른 호스트를 경유합니다. 바로 접속하는 서버를 고르세요");
  if (!valid_token(trim(host->host)) || !valid_token(trim(host->user)))
    return std::unexpected(quoted + " 의 주소나 사용자 이름이 올바르지 않습니다");
  TunnelConfig config;
  config.host = trimmed(host->host);
  config.user = trimmed(host->user);
  config.identity = trimmed(host->identity_file);
  config.port = tunnel_host_port(host->port);
  config.remote_port = state.behavior.tunnel_remote_port;
  config.local_port = state.behavior.tunnel_local_port;
  config.accept_new = host->accept_new_host_key;
  return config;
}

}  // namespace

void attach_tunnel(AppState& state, TunnelLauncher launch) {
  state.tunnel = std::make_shared<TunnelState>();
  state.tunnel->launch = std::move(launch);
  state.after_hosts_commit = [](AppState& s) {
    if (s.behavior.tunnel_enabled) apply_tunnel_settings(s);
  };
}

void apply_tunnel_settings(AppState& state) {
  if (!state.tunnel) return;
  if (!state.behavior.tunnel_enabled) {
    state.tunnel_problem.clear();
    configure_tunnel(state.tunnel, std::nullopt);
    return;
  }
  auto config = tunnel_config(state);
  if (!config) {
    state.tunnel_problem = "터널 설정 오류: " + config.error();
    // A state that runs no tunnel (pelsor-cmd, one process per command) would log the same
    // problem again at every command; it only reports it through tunnel.status.
    if (state.tunnel->launch) ActivityLog::append(ActivityFile::tunnel, state.tunnel_problem);
    configure_tunnel(state.tunnel, std::nullopt);
    return;
  }
  state.tunnel_problem.clear();
  configure_tunnel(state.tunnel, *config);
}

CommandResult tunnel_status(AppState& state, const json&) {
  std::lock_guard lock(state.mutex);
  json out = json::object();
  out["state"] = "꺼짐";
  out["error"] = "";
  out["cause"] = "";
  out["target"] = nullptr;
  if (state.tunnel) {
    TunnelState& tunnel = *state.tunnel;
    std::lock_guard tunnel_lock(tunnel.mutex);
    if (tunnel.active_config) {
      std::optional<std::chrono::steady_clock::duration> running_for;
      if (tunnel.ssh_started) running_for = tunnel.clock() - *tunnel.ssh_started;
      out["state"] = tunnel_state_text(running_for, tunnel.status_word);
      // Why it is down: nothing to say while it is connected.
      if (!out["state"].get_ref<const std::string&>().starts_with("연결됨")) out["cause"] = tunnel.cause;
      out["target"] =
          tunnel_login(*tunnel.active_config) + " → 127.0.0.1:" + std::to_string(tunnel.active_config->remote_port);
    }
    out["error"] = tunnel.last_error;
  }
  if (!state.tunnel_problem.empty()) {
    out["state"] = "설정 확인 필요";
    out["error"] = state.tunnel_problem;
    out["cause"] = "";
  }
  return out;
}

}  // namespace pelsor
