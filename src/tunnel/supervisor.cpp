// The supervisor thread of one tunnel configuration.
#include <condition_variable>
#include <thread>

#include "platform/process.h"
#include "platform/process_list.h"
#include "proc/runner.h"
#include "store/activity_log.h"
#include "tunnel/cause.h"
#include "tunnel/session_record.h"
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

constexpr const char* kNotPossible = " 되찾기 불가: 서버에 /proc/net/tcp 가 없어 포트를 쥔 프로세스를 찾을 수 없습니다";

std::string port_text(const TunnelConfig& config) { return "원격 포트 " + std::to_string(config.remote_port); }

// What one supervisor knows beyond the state: how its ssh runs on this server, and who held the
// remote port at the last look.
struct SupervisorRun {
  TunnelCommand command = TunnelCommand::session_line;
  // The server named no session for the last connection (no /proc there): nothing is ours to end.
  bool sessions_unknown = false;
  bool told_sessions_unknown = false;
  std::string held_by;  // the whole error, for the state
  std::string holder;   // who holds it, for the cause
};

// How one ssh ended.
struct SshEnd {
  int code = -1;
  std::string message;  // its last line on standard error, or the "끊김" text
  std::string errors;   // all of its standard error
  std::optional<SessionLine> line;
  bool over_limit = false;
  bool start_failed = false;  // ssh could not be started at all
};

// The most a tunnel's ssh may write while it runs: a forced command of the server that talks on
// and on is not our command, and its output is not kept.
constexpr std::size_t kTunnelOutputLimit = std::size_t{1} << 20;
// The most of standard output searched for the session line.
constexpr std::size_t kSessionLineWindow = 64 * 1024;

// Collects standard output until the session line shows, and reports it once.
class SessionLineReader {
 public:
  explicit SessionLineReader(std::function<void(const SessionLine&)> found) : found_(std::move(found)) {}

  void take(std::string_view piece) {
    if (line_ || seen_.size() >= kSessionLineWindow) return;
    seen_.append(piece.substr(0, kSessionLineWindow - seen_.size()));
    size_t end = 0;
    while ((end = seen_.find('\n', scanned_)) != std::string::npos) {
      auto line = parse_session_line(std::string_view(seen_).substr(scanned_, end - scanned_));
      scanned_ = end + 1;
      if (line) {
        line_ = *line;
        found_(*line_);
        return;
      }
    }
  }
  const std::optional<SessionLine>& line() const { return line_; }

 private:
  std::function<void(const SessionLine&)> found_;
  std::string seen_;
  size_t scanned_ = 0;
  std::optional<SessionLine> line_;
};

// Keeps a session named over the tunnel's own connection as this PC's, or says once why nothing
// can be kept for this server.
void keep_session(TunnelState& tunnel, const TunnelConfig& config, const SessionLine& line, SupervisorRun& run) {
  const std::string port = port_text(config);
  run.sessions_unknown = !line.session;
  if (!line.session) {
    if (!run.told_sessions_unknown)
      ActivityLog::append(kLog, port + " 되찾기 불가: 서버가 이 연결의 세션을 알려 주지 못했습니다(/proc 없음)");
    run.told_sessions_unknown = true;
    return;
  }
  if (auto kept = record_own_session(config, tunnel.machine_id, *line.session); !kept) {
    ActivityLog::append(kLog, port + " 세션 기록 실패: " + kept.error());
    return;
  }
  ActivityLog::append(kLog, port + " 을 쥘 이 연결의 서버 세션 기록: " + line.session->name + " pid " +
                                std::to_string(line.session->pid) + " (시작 " + std::to_string(line.session->start) +
                                ")");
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
void repeat_holder_error(TunnelState& tunnel, std::uint64_t generation, const SupervisorRun& run) {
  if (run.held_by.empty()) return;
  std::lock_guard lock(tunnel.mutex);
  if (tunnel.generation == generation) tunnel.last_error = run.held_by;
}

// "sshd pid 1, sshd pid 2"
std::string sessions_text(const std::vector<OwnSession>& sessions) {
  std::string text;
  for (const auto& session : sessions)
    text += (text.empty() ? "" : ", ") + session.name + " pid " + std::to_string(session.pid);
  return text;
}

// Who holds the port, when it is not ours to end.
std::string holder_named(const HolderReply& reply) {
  constexpr const char* kNotOurs = " (이 PC 의 연결이 아님)";
  switch (reply.kind) {
    case HolderReply::Kind::holder:
      return holder_text(reply.holder) + (is_sshd_name(reply.holder.name) ? kNotOurs : "");
    case HolderReply::Kind::sessions: return std::string("이 계정의 다른 ssh 접속") + kNotOurs;
    default: return holder_description(reply);
  }
}

// After ssh was refused its forward: ends the server sessions that still hold it when they are
// ones this PC's tunnel proved its own, and says who holds it otherwise (kept in `run`). True when
// the port is free again, so that ssh may start at once.
bool take_back_forward(TunnelState& tunnel, const TunnelConfig& config, std::uint64_t generation, SupervisorRun& run) {
  if (!claim_takeover(tunnel)) {
    repeat_holder_error(tunnel, generation, run);
    return false;
  }
  run.held_by.clear();
  run.holder.clear();
  const std::string port = port_text(config);
  // Where this server cannot name our sessions, the script only looks: nothing is ours to end.
  const bool provable = run.command == TunnelCommand::session_line && !run.sessions_unknown;
  const std::vector<OwnSession> recorded =
      provable ? load_session_record(config, tunnel.machine_id).sessions : std::vector<OwnSession>{};
  std::string known = !provable          ? " (이 서버에서는 세션을 확인할 수 없어 끝내지 않음)"
                      : recorded.empty() ? " (이 PC 의 기록 없음)"
                                         : " (이 PC 가 확인한 세션: " + sessions_text(recorded) + ")";
  ActivityLog::append(kLog, port + " 되찾기: 서버에서 포트를 쥔 프로세스를 확인합니다" + known);
  auto reply = run_holder_script(config, tunnel.keep_alive, recorded);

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
  if (!reply->ended.empty()) {
    std::string ended;
    for (std::uint32_t pid : reply->ended) {
      ended += (ended.empty() ? "sshd pid " : ", sshd pid ") + std::to_string(pid);
      for (const auto& session : recorded)
        if (session.pid == pid) (void)forget_own_session(config, tunnel.machine_id, session);
    }
    ActivityLog::append(kLog, port + " 되찾기: 이 PC 의 이전 연결(" + ended + ")을 끝냈습니다. 바로 다시 연결합니다");
    return true;
  }
  run.holder = holder_named(*reply);
  run.held_by = port + " 를 다른 연결이 쓰고 있습니다: " + run.holder;
  tunnel.last_error = run.held_by;
  ActivityLog::append(kLog, run.held_by);
  return false;
}

// The server's address and the route to it now; nothing when the name does not resolve here (ssh
// will say why).
std::optional<TunnelPath> path_now(const RouteSource& routes, const TunnelConfig& config) {
  auto server = routes.first_address(config.host);
  if (!server) return std::nullopt;
  TunnelPath path{*server, std::nullopt};
  if (auto route = routes.route_to(*server)) path.route = std::move(*route);
  return path;
}

// Runs one ssh to its end: how it ended, or nothing when a newer configuration took over meanwhile.
std::optional<SshEnd> run_one_ssh(const std::shared_ptr<TunnelState>& shared, const TunnelConfig& config,
                                  std::uint64_t generation, SupervisorRun& run) {
  TunnelState& tunnel = *shared;
  const bool names_session = run.command == TunnelCommand::session_line;
  platform::SpawnRequest request;
  request.program = platform::ssh_exe_path();
  request.args = tunnel_ssh_args(config, tunnel.keep_alive, run.command);
  request.capture_stdout = names_session;
  request.capture_stderr = true;
  // The remote command waits on its input until the connection ends.
  request.hold_stdin_open = names_session;
  request.kill_with_parent = true;  // this thread outlives ssh, so ssh dies with the manager
  auto started = platform::spawn_process(request);
  if (!started) {
    record_start_failure(tunnel, generation, started.error().text);
    if (!is_current(tunnel, generation)) return std::nullopt;
    SshEnd failed;
    failed.start_failed = true;
    return failed;
  }
  std::shared_ptr<platform::ChildProcess> child = std::move(*started);
  const std::optional<TunnelPath> path = path_now(tunnel.routes, config);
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
    tunnel.path = path;
  }

  SessionLineReader reader([&](const SessionLine& line) {
    if (is_current(tunnel, generation)) keep_session(tunnel, config, line, run);
  });
  auto output =
      child->read_all({.on_stdout = [&](std::string_view piece) { reader.take(piece); }, .limit = kTunnelOutputLimit});
  SshEnd end;
  end.line = reader.line();
  end.over_limit = output && output->over_limit;
  if (output && is_valid_utf8(output->stderr_bytes)) end.errors = std::move(output->stderr_bytes);

  std::lock_guard lock(tunnel.mutex);
  // A newer configuration has already ended and reaped this ssh.
  if (tunnel.generation != generation) return std::nullopt;
  if (auto current = std::move(tunnel.ssh_process)) {
    if (auto status = current->wait()) end.code = *status;
  }
  end.message = last_nonblank_line(end.errors);
  if (end.message.empty()) end.message = "끊김(코드 " + std::to_string(end.code) + ")";
  tunnel.last_error = end.message;
  ActivityLog::append(kLog, "ssh 종료 코드 " + std::to_string(end.code) + ": " + end.message);
  tunnel.ssh_started.reset();
  tunnel.path.reset();
  tunnel.status_word = "다시 연결 대기";
  return end;
}

// Whether the server ran something else in place of the tunnel's remote command: a forced
// command of its key or account, or a login that has no POSIX shell. ssh then ends with that
// command's own status without our line, where its own failures end with 255 and a signal
// (someone ended it) says nothing about the server. A line that never comes while ssh runs on
// proves nothing either: the link may have died before it.
bool server_ran_another_command(const SshEnd& end, bool restart_asked) {
  if (end.line || restart_asked) return false;
  return end.over_limit || (end.code >= 0 && end.code < 128);
}

// Gives up naming sessions on this server: the tunnel runs with -N from now on, and nothing on
// the server is ever ended for it.
void stop_naming_sessions(const TunnelConfig& config, const SshEnd& end, SupervisorRun& run) {
  run.command = TunnelCommand::none;
  std::string said = end.over_limit ? "출력이 너무 많음" : "종료 코드 " + std::to_string(end.code);
  if (!end.errors.empty()) said += ": " + end.message;
  ActivityLog::append(kLog, port_text(config) + " 되찾기 끔: 서버가 연결 확인 명령 대신 다른 명령을 실행합니다(" +
                                said + "). 이 서버에는 ssh -N 으로 연결하고, 서버의 세션은 끝내지 않습니다");
}

// Sets the cause of the last failure for tunnel.status and writes it beside ssh's own line.
void record_cause(TunnelState& tunnel, std::uint64_t generation, const TunnelConfig& config, const SshEnd& end,
                  const SupervisorRun& run) {
  const TunnelCause cause =
      end.start_failed ? TunnelCause::ssh_missing : classify_tunnel_exit(end.code, end.errors, config.remote_port);
  std::string text = tunnel_cause_text(cause, config, end.code, run.holder);
  std::lock_guard lock(tunnel.mutex);
  if (tunnel.generation != generation) return;
  if (text != tunnel.cause) ActivityLog::append(kLog, "원인: " + text);
  tunnel.cause = std::move(text);
}

bool restart_asked(TunnelState& tunnel) {
  std::lock_guard lock(tunnel.mutex);
  return tunnel.restart_requested;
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
  SupervisorRun run;
  for (;;) {
    if (!is_current(*tunnel, generation)) return;
    auto ended = run_one_ssh(tunnel, config, generation, run);
    if (!ended) return;
    if (!ended->start_failed && run.command == TunnelCommand::session_line &&
        server_ran_another_command(*ended, restart_asked(*tunnel))) {
      stop_naming_sessions(config, *ended, run);
      continue;  // nothing is wrong with the server: connect again at once, as it allows
    }
    bool freed = false;
    if (!is_own_forward_refused(ended->message, config.remote_port)) {
      run.held_by.clear();
      run.holder.clear();
    } else {
      // A refused forward ends the connection cleanly: its session is gone with it.
      if (ended->line && ended->line->session)
        (void)forget_own_session(config, tunnel->machine_id, *ended->line->session);
      freed = take_back_forward(*tunnel, config, generation, run);
    }
    record_cause(*tunnel, generation, config, *ended, run);
    // The server no longer holds the forward: the next ssh can have it at once.
    if (freed) continue;
    if (!back_off(*tunnel, generation)) return;
  }
}

}  // namespace pelsor
