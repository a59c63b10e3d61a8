#include "tunnel/tunnel.h"

#include <thread>

#include "platform/process.h"
#include "platform/process_list.h"
#include "proc/ssh_options.h"
#include "store/activity_log.h"
#include "tunnel/takeover.h"

namespace pelsor {

namespace {

// "127.0.0.1:<remote>:127.0.0.1:<local>", the value of ssh's -R.
std::string forward_target(const TunnelConfig& config) {
  return "127.0.0.1:" + std::to_string(config.remote_port) + ":127.0.0.1:" + std::to_string(config.local_port);
}

}  // namespace

TunnelLauncher supervisor_thread_launcher() {
  return [](std::shared_ptr<TunnelState> tunnel, TunnelConfig config, std::uint64_t generation) {
    std::thread(run_supervisor, std::move(tunnel), std::move(config), generation).detach();
  };
}

std::string tunnel_login(const TunnelConfig& config) {
  return config.user + "@" + config.host + ":" + std::to_string(config.port);
}

std::string forward_spec(const TunnelConfig& config) { return "-R " + forward_target(config); }

void append_tunnel_login_options(std::vector<std::string>& args, const TunnelConfig& config,
                                 const TunnelKeepAlive& keep_alive) {
  args.insert(args.end(), {"-o", std::string(kSshBatchMode), "-o", std::string(kSshConnectTimeout), "-o",
                           "ServerAliveInterval=" + std::to_string(keep_alive.interval_seconds), "-o",
                           "ServerAliveCountMax=" + std::to_string(keep_alive.count_max), "-o", "ControlMaster=no",
                           "-o", "ControlPath=none"});
  if (config.accept_new) args.insert(args.end(), {"-o", std::string(kSshAcceptNewHostKey)});
  if (!config.identity.empty()) args.insert(args.end(), {"-i", config.identity});
}

std::vector<std::string> tunnel_destination(const TunnelConfig& config) {
  return {"-p", std::to_string(config.port), config.user + "@" + config.host};
}

std::vector<std::string> tunnel_ssh_args(const TunnelConfig& config, const TunnelKeepAlive& keep_alive,
                                         TunnelCommand command) {
  std::vector<std::string> args;
  if (command == TunnelCommand::none) args.push_back("-N");
  args.push_back("-T");
  append_tunnel_login_options(args, config, keep_alive);
  args.insert(args.end(), {"-o", "ExitOnForwardFailure=yes", "-R", forward_target(config)});
  for (auto& part : tunnel_destination(config)) args.push_back(std::move(part));
  if (command == TunnelCommand::session_line) args.push_back(tunnel_session_command());
  return args;
}

void configure_tunnel(const std::shared_ptr<TunnelState>& tunnel, const std::optional<TunnelConfig>& config) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(tunnel->mutex);
    if (!tunnel->active_config && !config) return;
    // Both empty returned above: equal means both hold the same tunnel.
    if (tunnel->active_config == config && (tunnel->ssh_process || !tunnel->status_word.empty())) return;
    generation = ++tunnel->generation;
    if (auto old = std::move(tunnel->ssh_process)) {
      old->kill();
      (void)old->wait();  // NOLINT(bugprone-unused-return-value): killed on purpose; this only reaps it
    }
    tunnel->active_config = config;
    tunnel->ssh_started.reset();
    tunnel->path.reset();
    tunnel->last_error.clear();
    tunnel->cause.clear();
    tunnel->restart_requested = false;
    tunnel->status_word = config ? "연결 중" : "";
  }
  tunnel->changed.notify_all();
  // Without a launcher nothing runs, so there is nothing to log either.
  if (!tunnel->launch) return;
  if (!config) {
    ActivityLog::append(ActivityFile::tunnel, "터널 끔");
    return;
  }
  ActivityLog::append(ActivityFile::tunnel, "터널 시작: " + tunnel_login(*config) + " " + forward_spec(*config));
  tunnel->launch(tunnel, *config, generation);
}

void restart_tunnel_now(const std::shared_ptr<TunnelState>& tunnel, std::string_view reason) {
  {
    std::lock_guard lock(tunnel->mutex);
    if (!tunnel->active_config) return;
    tunnel->restart_requested = true;
    // The supervisor sees the end of its ssh, reaps it and skips the back-off.
    if (tunnel->ssh_process) tunnel->ssh_process->kill();
  }
  tunnel->changed.notify_all();
  if (tunnel->launch) ActivityLog::append(ActivityFile::tunnel, "터널 다시 연결: " + std::string(reason));
}

std::string tunnel_state_text(const std::optional<std::chrono::steady_clock::duration>& running_for,
                              const std::string& status_word) {
  if (running_for) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*running_for).count();
    if (seconds >= 60) return "연결됨 (" + std::to_string(seconds / 60) + "분째)";
    if (seconds >= 5) return "연결됨";
  }
  return status_word;
}

std::vector<std::uint32_t> leftover_tunnel_pids(const TunnelConfig& config, std::uint32_t own_pid) {
  // The forward is matched as the two arguments we pass, not as a piece of the joined command
  // line, where the local port 22 would also match a tunnel to 2222.
  const std::string target = forward_target(config);
  std::vector<std::uint32_t> pids;
  for (const auto& process : platform::list_processes()) {
    if (!platform::image_is_program(process.name, "ssh") || process.parent_pid == own_pid || process.pid == own_pid)
      continue;
    const auto& args = process.args;
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "-R" && args[i + 1] == target) {
        pids.push_back(process.pid);
        break;
      }
    }
  }
  return pids;
}

}  // namespace pelsor
