// The supervisor thread of one tunnel configuration.
#include "platform/process.h"
#include "platform/process_list.h"
#include "proc/runner.h"
#include "store/activity_log.h"
#include "tunnel/tunnel.h"
#include "util/text.h"

namespace pelsor {

namespace {

constexpr ActivityFile kLog = ActivityFile::tunnel;

bool is_current(TunnelState& tunnel, std::uint64_t generation) {
  std::lock_guard lock(tunnel.mutex);
  return tunnel.generation == generation;
}

// Ends ssh clients that an earlier run of the manager left behind with the same forward.
void clean_up_leftovers(const TunnelConfig& config) {
  std::string killed;
  for (std::uint32_t pid : leftover_tunnel_pids(config, platform::current_pid())) {
    if (!platform::kill_process_tree(pid)) continue;
    if (!killed.empty()) killed += ',';
    killed += std::to_string(pid);
  }
  if (!killed.empty()) ActivityLog::append(kLog, "남아 있던 터널 ssh 정리: " + killed);
}

void record_start_failure(TunnelState& tunnel, std::uint64_t generation, const std::string& error) {
  std::lock_guard lock(tunnel.mutex);
  if (tunnel.generation != generation) return;
  tunnel.last_error = "ssh 를 실행하지 못했습니다: " + error;
  ActivityLog::append(kLog, tunnel.last_error);
  tunnel.status_word = "다시 연결 대기";
}

// Runs one ssh to its end. False when a newer configuration took over meanwhile.
bool run_one_ssh(TunnelState& tunnel, const TunnelConfig& config, std::uint64_t generation) {
  platform::SpawnRequest request;
  request.program = platform::ssh_exe_path();
  request.args = tunnel_ssh_args(config);
  request.capture_stdout = false;
  request.capture_stderr = true;
  request.kill_with_parent = true;  // this thread outlives ssh, so ssh dies with the manager
  auto started = platform::spawn_process(request);
  if (!started) {
    record_start_failure(tunnel, generation, started.error().text);
    return is_current(tunnel, generation);
  }
  std::shared_ptr<platform::ChildProcess> child = std::move(*started);
  ActivityLog::append(kLog, "ssh 실행(" + request.program + ") pid " + std::to_string(child->pid()));
  {
    std::lock_guard lock(tunnel.mutex);
    if (tunnel.generation != generation) {
      child->kill();
      (void)child->wait();  // NOLINT(bugprone-unused-return-value): killed on purpose; this only reaps it
      return false;
    }
    tunnel.ssh_process = child;
    tunnel.ssh_started = tunnel.clock();
    tunnel.status_word = "연결 중";
  }

  auto output = child->read_all();
  std::string errors = output && is_valid_utf8(output->stderr_bytes) ? output->stderr_bytes : std::string();

  std::lock_guard lock(tunnel.mutex);
  // A newer configuration has already ended and reaped this ssh.
  if (tunnel.generation != generation) return false;
  std::optional<int> code;
  if (auto current = std::move(tunnel.ssh_process)) {
    if (auto status = current->wait()) code = *status;
  }
  const int shown = code.value_or(-1);
  std::string message = last_nonblank_line(errors);
  if (message.empty()) message = "끊김(코드 " + std::to_string(shown) + ")";
  tunnel.last_error = message;
  ActivityLog::append(kLog, "ssh 종료 코드 " + std::to_string(shown) + ": " + message);
  tunnel.ssh_started.reset();
  tunnel.status_word = "다시 연결 대기";
  return true;
}

// Waits out the back-off, or less when a restart was asked for; false as soon as a newer
// configuration takes over.
bool back_off(TunnelState& tunnel, std::uint64_t generation) {
  std::unique_lock lock(tunnel.mutex);
  tunnel.changed.wait_for(lock, tunnel.backoff,
                          [&] { return tunnel.generation != generation || tunnel.restart_requested; });
  if (tunnel.generation != generation) return false;
  tunnel.restart_requested = false;
  return true;
}

}  // namespace

void run_supervisor(std::shared_ptr<TunnelState> tunnel, TunnelConfig config, std::uint64_t generation) {
  clean_up_leftovers(config);
  for (;;) {
    if (!is_current(*tunnel, generation)) return;
    if (!run_one_ssh(*tunnel, config, generation)) return;
    if (!back_off(*tunnel, generation)) return;
  }
}

}  // namespace pelsor
