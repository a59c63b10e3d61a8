// The supervisor thread of one tunnel configuration.
#include <condition_variable>
#include <thread>

#include "platform/process.h"
#include "platform/process_list.h"
#include "proc/runner.h"
#include "store/activity_log.h"
#include "tunnel/takeover.h"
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

// Tells the holder reader of one ssh that this ssh has ended.
struct SshWatch {
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;
};

constexpr const char* kNotPossible = " 되찾기 불가: 서버에 /proc/net/tcp 가 없어 포트를 쥔 프로세스를 찾을 수 없습니다";

std::string port_text(const TunnelConfig& config) { return "원격 포트 " + std::to_string(config.remote_port); }

// Once an ssh has run for a while, reads which server process holds its forward and keeps that
// as this PC's record. On a thread of its own, so that a slow server never holds up the
// supervisor.
void record_holder_later(const std::shared_ptr<TunnelState>& tunnel, const TunnelConfig& config,
                         std::uint64_t generation, const std::shared_ptr<platform::ChildProcess>& child,
                         std::chrono::steady_clock::time_point spawned, std::shared_ptr<SshWatch> watch) {
  {
    std::unique_lock lock(watch->mutex);
    if (watch->changed.wait_for(lock, tunnel->record_after, [&] { return watch->ended; })) return;
  }
  auto reply = run_holder_script(config, tunnel->keep_alive, 0, 0);
  const auto running = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - spawned);
  {
    // An ssh refused its forward ends at once: a holder read meanwhile belongs to someone else.
    std::lock_guard lock(watch->mutex);
    if (watch->ended) return;
  }
  {
    std::lock_guard lock(tunnel->mutex);
    if (tunnel->generation != generation || tunnel->ssh_process != child) return;
  }
  const std::string port = port_text(config);
  if (!reply) {
    ActivityLog::append(kLog, port + " 을 쥔 서버 프로세스를 읽지 못했습니다: " + reply.error());
    return;
  }
  if (reply->kind == HolderReply::Kind::unsupported) {
    ActivityLog::append(kLog, port + kNotPossible);
    return;
  }
  const auto holder = own_session(*reply, static_cast<std::uint64_t>(running.count()));
  if (!holder) {
    ActivityLog::append(kLog, port + " 을 쥔 서버 프로세스가 이 연결의 것인지 알 수 없어 기록하지 않습니다: " +
                                  holder_description(*reply));
    return;
  }
  HolderRecord record{config.host, config.user,   config.port,  config.remote_port,
                      holder->pid, holder->start, holder->name, holder->uid};
  if (auto saved = save_holder_record(record); !saved) {
    ActivityLog::append(kLog, port + " 기록 실패: " + saved.error());
    return;
  }
  ActivityLog::append(kLog, port + " 을 쥔 서버 프로세스 기록: " + holder_text(*holder) + " (시작 " +
                                std::to_string(holder->start) + ")");
}

// Claims the one takeover allowed per minute; false when the last one was less than a minute ago.
bool claim_takeover(TunnelState& tunnel) {
  std::lock_guard lock(tunnel.mutex);
  const auto now = tunnel.clock();
  if (tunnel.last_takeover && now - *tunnel.last_takeover < std::chrono::minutes(1)) return false;
  tunnel.last_takeover = now;
  return true;
}

// Shows again who holds the port, found by the last look, while the next look must wait.
void repeat_holder_error(TunnelState& tunnel, std::uint64_t generation, const std::string& held_by) {
  if (held_by.empty()) return;
  std::lock_guard lock(tunnel.mutex);
  if (tunnel.generation == generation) tunnel.last_error = held_by;
}

// After ssh was refused its forward: ends the server process that still holds it when that is
// this PC's recorded earlier session, and says who holds it otherwise (kept in `held_by`). True
// when the port is free again, so that ssh may start at once.
bool take_back_forward(TunnelState& tunnel, const TunnelConfig& config, std::uint64_t generation,
                       std::string& held_by) {
  if (!claim_takeover(tunnel)) {
    repeat_holder_error(tunnel, generation, held_by);
    return false;
  }
  held_by.clear();
  const std::string port = port_text(config);
  const auto record = load_holder_record(config);
  ActivityLog::append(kLog,
                      port + " 되찾기: 서버에서 포트를 쥔 프로세스를 확인합니다" +
                          (record ? " (이 PC 의 기록: " + record->name + " pid " + std::to_string(record->pid) + ")"
                                  : " (이 PC 의 기록 없음)"));
  auto reply = run_holder_script(config, tunnel.keep_alive, record ? record->pid : 0, record ? record->start : 0);

  std::lock_guard lock(tunnel.mutex);
  if (tunnel.generation != generation) return false;
  if (!reply) {
    ActivityLog::append(kLog, port + " 되찾기 실패: " + reply.error());
    return false;
  }
  if (reply->kind == HolderReply::Kind::free) {
    ActivityLog::append(kLog, port + " 가 비었습니다. 바로 다시 연결합니다");
    return true;
  }
  if (reply->kind == HolderReply::Kind::unsupported) {
    ActivityLog::append(kLog, port + kNotPossible);
    return false;
  }
  if (const std::optional<std::uint32_t> ended = reply->ended) {
    ActivityLog::append(kLog, port + " 되찾기: 이 PC 의 이전 연결(sshd pid " + std::to_string(*ended) +
                                  ")을 끝냈습니다. 바로 다시 연결합니다");
    return true;
  }
  // Who holds the port, when it is not ours to end.
  std::string taken;
  constexpr const char* kNotRecorded = " (이 PC 의 기록과 다른 연결)";
  switch (reply->kind) {
    case HolderReply::Kind::holder:
      taken = holder_text(reply->holder) + (is_sshd_name(reply->holder.name) ? kNotRecorded : "");
      break;
    case HolderReply::Kind::sessions: taken = std::string("이 계정의 다른 ssh 접속") + kNotRecorded; break;
    default: taken = holder_description(*reply); break;
  }
  held_by = port + " 를 다른 연결이 쓰고 있습니다: " + taken;
  tunnel.last_error = held_by;
  ActivityLog::append(kLog, held_by);
  return false;
}

// Runs one ssh to its end: the message it ended with, or nothing when a newer configuration took
// over meanwhile.
std::optional<std::string> run_one_ssh(const std::shared_ptr<TunnelState>& shared, const TunnelConfig& config,
                                       std::uint64_t generation) {
  TunnelState& tunnel = *shared;
  platform::SpawnRequest request;
  request.program = platform::ssh_exe_path();
  request.args = tunnel_ssh_args(config, tunnel.keep_alive);
  request.capture_stdout = false;
  request.capture_stderr = true;
  request.kill_with_parent = true;  // this thread outlives ssh, so ssh dies with the manager
  auto started = platform::spawn_process(request);
  if (!started) {
    record_start_failure(tunnel, generation, started.error().text);
    if (!is_current(tunnel, generation)) return std::nullopt;
    return std::string();
  }
  const auto spawned = std::chrono::steady_clock::now();
  std::shared_ptr<platform::ChildProcess> child = std::move(*started);
  ActivityLog::append(kLog, "ssh 실행(" + request.program + ") pid " + std::to_string(child->pid()));
  {
    std::lock_guard lock(tunnel.mutex);
    if (tunnel.generation != generation) {
      child->kill();
      (void)child->wait();  // NOLINT(bugprone-unused-return-value): killed on purpose; this only reaps it
      return std::nullopt;
    }
    tunnel.ssh_process = child;
    tunnel.ssh_started = tunnel.clock();
    tunnel.status_word = "연결 중";
  }

  auto watch = std::make_shared<SshWatch>();
  std::thread(record_holder_later, shared, config, generation, child, spawned, watch).detach();
  auto output = child->read_all();
  {
    std::lock_guard lock(watch->mutex);
    watch->ended = true;
  }
  watch->changed.notify_all();
  std::string errors = output && is_valid_utf8(output->stderr_bytes) ? output->stderr_bytes : std::string();

  std::lock_guard lock(tunnel.mutex);
  // A newer configuration has already ended and reaped this ssh.
  if (tunnel.generation != generation) return std::nullopt;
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
  return message;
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

void run_supervisor(const std::shared_ptr<TunnelState>& tunnel, const TunnelConfig& config, std::uint64_t generation) {
  clean_up_leftovers(config);
  std::string held_by;  // who held the remote port at the last look, when it was not ours
  for (;;) {
    if (!is_current(*tunnel, generation)) return;
    auto ended = run_one_ssh(tunnel, config, generation);
    if (!ended) return;
    if (!is_own_forward_refused(*ended, config.remote_port)) {
      held_by.clear();
    } else if (take_back_forward(*tunnel, config, generation, held_by)) {
      // The server no longer holds the forward: the next ssh can have it at once.
      continue;
    }
    if (!back_off(*tunnel, generation)) return;
  }
}

}  // namespace pelsor
