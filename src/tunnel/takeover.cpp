#include "tunnel/takeover.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/fs.h"
#include "platform/process.h"
#include "proc/runner.h"
#include "proc/ssh_options.h"
#include "store/activity_log.h"
#include "util/text.h"

namespace pelsor {

namespace {

// One line, and no single quote, so that the remote login shell hands it to sh unchanged inside
// one pair of single quotes, whatever that shell is. $1 is the port; every further argument is a
// recorded session "<pid>:<start time>:<boot id>" (none when only reading).
//
// /proc/net/tcp{,6} gives the listener's owner and inode. Its process shows in ss, or among the
// descriptors this account can read (one ls over all of them: a process per pid is slow on a busy
// server), unless it is an sshd of the account: sshd makes its sessions unreadable to their own
// user. Then every sshd session process of the account is listed, except the one this script
// runs in. A recorded session that is still among them still holds the listener, as a session
// keeps its forwards for as long as it lives. Field 20 after the command name in
// /proc/<pid>/stat is the start time; ages are measured against the script's own start, not
// /proc/uptime, which a container may show from another clock, and a process younger than the
// script counts as 0 seconds old. Names lose their control characters, so that none can forge a
// line. Each signal is sent only after the process was seen again with its recorded start time.
constexpr std::string_view kHolderScript =
    "p=$1; shift; w=\" $* \"; me=$(id -u); hz=$(getconf CLK_TCK 2>/dev/null || echo 100); h=; t=; "
    "bt=$(cat /proc/sys/kernel/random/boot_id 2>/dev/null); "
    "st() { sed \"s/.*) //\" \"/proc/$1/stat\" 2>/dev/null | cut -d \" \" -f 20; }; "
    "ui() { sed -n \"s/^Uid:[[:space:]]*\\([0-9]*\\).*/\\1/p\" \"/proc/$1/status\" 2>/dev/null; }; "
    "now=$(st $$); "
    "show() { s=$(st \"$2\"); u=$(ui \"$2\"); n=$(tr -d \"[:cntrl:]\" <\"/proc/$2/comm\" 2>/dev/null); "
    "if [ -n \"$s\" ] && [ -n \"$u\" ]; then a=$(( (now - s) / hz )); if [ \"$a\" -lt 0 ]; then a=0; fi; "
    "echo \"$1 $2 $s $u $me $a $n\"; "
    "if [ -n \"$bt\" ] && [ \"$u\" = \"$me\" ]; then case \"$w\" in *\" $2:$s:$bt \"*) case \"$n\" in "
    "sshd|sshd-session) "
    "t=\"$t $2:$s\";; esac;; esac; fi; fi; }; "
    "if [ ! -r /proc/net/tcp ]; then echo unsupported; exit 0; fi; "
    "x=$(printf %04X \"$p\"); "
    "set -- $(cat /proc/net/tcp /proc/net/tcp6 2>/dev/null | while read -r a l r s q e w2 u o n b; do "
    "case \"$l\" in *:$x) if [ \"$s\" = 0A ]; then echo \"$u $n\"; fi;; esac; done | head -n 1); "
    "if [ $# -lt 2 ]; then echo free; exit 0; fi; "
    "lu=$1; i=$2; "
    "if o=$(ss -Hltnp \"sport = :$p\" 2>/dev/null); then h=$(printf \"%s\\n\" \"$o\" | sed -n "
    "\"s/.*pid=\\([0-9]*\\).*/\\1/p\" | head -n 1); fi; "
    "if [ -z \"$h\" ]; then h=$(ls -l /proc/[0-9]*/fd 2>/dev/null | sed -n -e \"/^\\/proc\\/[0-9]*\\/fd:$/h\" -e "
    "\"/socket:\\[$i\\]/{x;p;q;}\"); h=${h#/proc/}; h=${h%%/*}; fi; "
    "if [ -n \"$h\" ]; then show holder \"$h\"; "
    "elif [ \"$lu\" != \"$me\" ]; then echo \"hidden $lu\"; exit 0; "
    "else echo \"listener $lu\"; a=$$; anc=\" \"; "
    "while [ -n \"$a\" ] && [ \"$a\" -gt 1 ]; do anc=\"$anc$a \"; a=$(sed -n \"s/^PPid:[[:space:]]*//p\" "
    "\"/proc/$a/status\" 2>/dev/null); done; "
    "for c in $(grep -sxE \"sshd|sshd-session\" /proc/[0-9]*/comm | sed \"s|^/proc/\\([0-9]*\\)/comm:.*|\\1|\"); do "
    "case \"$anc\" in *\" $c \"*) ;; *) if [ \"$(ui \"$c\")\" = \"$me\" ]; then show session \"$c\"; fi;; esac; done; "
    "fi; "
    "for e in $t; do k=${e%%:*}; s=${e#*:}; "
    "if [ \"$(st \"$k\")\" = \"$s\" ] && kill \"$k\" 2>/dev/null; then c=0; "
    "while [ $c -lt 5 ] && [ \"$(st \"$k\")\" = \"$s\" ]; do sleep 1; c=$((c + 1)); done; "
    "if [ \"$(st \"$k\")\" = \"$s\" ]; then kill -KILL \"$k\" 2>/dev/null; fi; echo \"ended $k\"; fi; done";

// The tunnel's own remote command: finds the sshd session it runs in (its nearest sshd
// ancestor: a login shell may stand between), prints it in one line, and then waits on its input,
// which the tunnel's ssh holds open for as long as the connection lives; when the connection ends,
// sshd closes that input and the command ends with its session, leaving nothing behind.
constexpr std::string_view kSessionScript =
    "a=$$; n=; while [ -n \"$a\" ] && [ \"$a\" -gt 1 ]; do n=$(tr -d \"[:cntrl:]\" <\"/proc/$a/comm\" 2>/dev/null); "
    "case \"$n\" in sshd|sshd-session) break;; esac; "
    "a=$(sed -n \"s/^PPid:[[:space:]]*//p\" \"/proc/$a/status\" 2>/dev/null); done; s=; "
    "if [ -n \"$a\" ] && [ \"$a\" -gt 1 ]; then s=$(sed \"s/.*) //\" \"/proc/$a/stat\" 2>/dev/null | cut -d \" \" -f "
    "20); fi; "
    "b=$(cat /proc/sys/kernel/random/boot_id 2>/dev/null); "
    "if [ -n \"$s\" ] && [ -n \"$b\" ]; then echo \"pelsor-session $a $s $b $(id -u) $n\"; "
    "else echo \"pelsor-session none\"; fi; exec cat >/dev/null";

static_assert(kSessionScript.find('\'') == std::string_view::npos, "the script travels inside single quotes");
static_assert(kSessionScript.find('\n') == std::string_view::npos, "the script is one line for every login shell");
static_assert(kHolderScript.find('\'') == std::string_view::npos, "the script travels inside single quotes");
// Longer than any healthy login and script; the script itself waits at most about 5 seconds.
constexpr std::chrono::seconds kHolderScriptLimit{60};

static_assert(kHolderScript.find('\n') == std::string_view::npos, "the script is one line for every login shell");

std::unexpected<std::string> unknown_reply(std::string_view line) {
  return std::unexpected("알 수 없는 응답: " + std::string(line));
}

// "<word> <pid> <start> <uid> <own uid> <age> <name>"
std::expected<ForwardHolder, std::string> parse_process_line(std::string_view line) {
  auto fields = split_fields(line, 7);
  unsigned long long pid = 0, start = 0, uid = 0, own = 0, age = 0;
  if (fields.size() != 7 || !parse_unsigned(fields[1], UINT32_MAX, pid) ||
      !parse_unsigned(fields[2], UINT64_MAX, start) || !parse_unsigned(fields[3], UINT32_MAX, uid) ||
      !parse_unsigned(fields[4], UINT32_MAX, own) || !parse_unsigned(fields[5], UINT64_MAX, age) || fields[6].empty())
    return unknown_reply(line);
  return ForwardHolder{static_cast<std::uint32_t>(pid), start, static_cast<std::uint32_t>(uid),
                       static_cast<std::uint32_t>(own), age,   printable_name(fields[6])};
}

// "<word> <uid>"
std::expected<std::uint32_t, std::string> parse_uid_line(std::string_view line) {
  auto fields = split_fields(line, 2);
  unsigned long long uid = 0;
  if (fields.size() != 2 || !parse_unsigned(fields[1], UINT32_MAX, uid)) return unknown_reply(line);
  return static_cast<std::uint32_t>(uid);
}

// The "holder" line, or the "listener" line with the "session" lines after it; returns the index
// of the first line after them.
std::expected<size_t, std::string> parse_listener(const std::vector<std::string>& lines, HolderReply& reply) {
  const std::string& first = lines[0];
  if (first.starts_with("holder ")) {
    auto holder = parse_process_line(first);
    if (!holder) return std::unexpected(holder.error());
    reply.kind = HolderReply::Kind::holder;
    reply.holder = std::move(*holder);
    return 1;
  }
  if (!first.starts_with("listener ")) return unknown_reply(first);
  auto uid = parse_uid_line(first);
  if (!uid) return std::unexpected(uid.error());
  reply.kind = HolderReply::Kind::sessions;
  reply.listener_uid = *uid;
  size_t next = 1;
  for (; next < lines.size() && lines[next].starts_with("session "); ++next) {
    auto session = parse_process_line(lines[next]);
    if (!session) return std::unexpected(session.error());
    reply.sessions.push_back(std::move(*session));
  }
  return next;
}

// "ended <pid>": only a process the script showed can be one it ended, and each only once.
std::expected<void, std::string> parse_ended_line(std::string_view line, HolderReply& reply) {
  auto ended = parse_uid_line(line);
  auto shown = [&](std::uint32_t pid) {
    if (reply.kind == HolderReply::Kind::holder) return reply.holder.pid == pid;
    return std::ranges::any_of(reply.sessions, [&](const ForwardHolder& s) { return s.pid == pid; });
  };
  if (!line.starts_with("ended ") || !ended || !shown(*ended) ||
      std::ranges::find(reply.ended, *ended) != reply.ended.end())
    return unknown_reply(line);
  reply.ended.push_back(*ended);
  return {};
}

}  // namespace

std::string_view holder_script() { return kHolderScript; }

std::vector<std::string> holder_ssh_args(const TunnelConfig& config, const TunnelKeepAlive& keep_alive,
                                         const std::vector<OwnSession>& recorded) {
  // The tunnel's own login, but no forward of any kind, also none from the user's ssh config.
  std::vector<std::string> args{"-T", "-o", "ClearAllForwardings=yes"};
  append_tunnel_login_options(args, config, keep_alive);
  for (auto& part : tunnel_destination(config)) args.push_back(std::move(part));
  std::string command =
      "sh -c '" + std::string(kHolderScript) + "' pelsor-holder " + std::to_string(config.remote_port);
  // Only what parse_session_line let through reaches the server's shell: digits, and hexadecimal
  // digits and dashes.
  for (const auto& session : recorded)
    command += " " + std::to_string(session.pid) + ":" + std::to_string(session.start) + ":" + session.boot;
  args.push_back(std::move(command));
  return args;
}

std::string tunnel_session_command() { return "sh -c '" + std::string(kSessionScript) + "' pelsor-session"; }

std::expected<HolderReply, std::string> parse_holder_reply(std::string_view text) {
  std::vector<std::string> lines;
  for (auto line : split_lines(text))
    if (has_non_space(line)) lines.push_back(trimmed(line));
  if (lines.empty()) return std::unexpected(std::string("응답 없음"));
  HolderReply reply;
  // The one line of the outcomes that end the script at once.
  auto single = [&](HolderReply::Kind kind) -> std::expected<HolderReply, std::string> {
    if (lines.size() > 1) return unknown_reply(lines[1]);
    reply.kind = kind;
    return reply;
  };
  const std::string& first = lines[0];
  if (first == "free") return single(HolderReply::Kind::free);
  if (first == "unsupported") return single(HolderReply::Kind::unsupported);
  if (first.starts_with("hidden ")) {
    auto uid = parse_uid_line(first);
    if (!uid) return std::unexpected(uid.error());
    reply.listener_uid = *uid;
    return single(HolderReply::Kind::hidden);
  }
  auto next = parse_listener(lines, reply);
  if (!next) return std::unexpected(next.error());
  for (; *next < lines.size() && lines[*next].starts_with("ended "); ++*next)
    if (auto ended = parse_ended_line(lines[*next], reply); !ended) return std::unexpected(ended.error());
  if (*next < lines.size()) return unknown_reply(lines[*next]);
  return reply;
}

std::expected<HolderReply, std::string> run_holder_script(const TunnelConfig& config, const TunnelKeepAlive& keep_alive,
                                                          const std::vector<OwnSession>& recorded) {
  platform::SpawnRequest request;
  request.program = platform::ssh_exe_path();
  request.args = holder_ssh_args(config, keep_alive, recorded);
  request.kill_with_parent = true;  // this thread waits for it, and it must not outlive the manager
  auto started = platform::spawn_process(request);
  if (!started) return std::unexpected("ssh 를 실행하지 못했습니다: " + started.error().text);
  std::shared_ptr<platform::ChildProcess> child = std::move(*started);
  std::optional<std::expected<platform::ChildOutput, platform::OsError>> output;
  std::expected<int, platform::OsError> status = std::unexpected(platform::OsError{});
  {
    // ConnectTimeout and the keep-alive probes bound ssh only before and after the key exchange
    // and login: a path that dies in between would hold the supervisor for ever without this.
    std::jthread watchdog([child](std::stop_token stop) {
      std::mutex mutex;
      std::condition_variable_any woken;
      std::unique_lock lock(mutex);
      woken.wait_for(lock, stop, kHolderScriptLimit, [&] { return stop.stop_requested(); });
      if (!stop.stop_requested()) child->kill();
    });
    output = child->read_all({.on_stdout = {}, .limit = kHolderOutputLimit});
    status = child->wait();
  }
  if (!*output) return std::unexpected("ssh 를 실행하지 못했습니다: " + output->error().text);
  if (!status) return std::unexpected("ssh 를 실행하지 못했습니다: " + status.error().text);
  // No honest run of the script says this much: whatever did is not read.
  if ((*output)->over_limit)
    return std::unexpected("응답이 " + std::to_string(kHolderOutputLimit / 1024) + " KiB 를 넘어 ssh 를 끝냈습니다");
  if (*status != 0) {
    std::string message = last_nonblank_line(utf8_lossy((*output)->stderr_bytes));
    if (message.empty()) message = "끊김(코드 " + std::to_string(*status) + ")";
    return std::unexpected("ssh 종료 코드 " + std::to_string(*status) + ": " + message);
  }
  return parse_holder_reply(utf8_lossy((*output)->stdout_bytes));
}

bool is_own_forward_refused(std::string_view message, std::uint16_t remote_port) {
  // ssh says "Error: remote port forwarding failed for listen port <port>"; the number must be
  // the whole of what follows, so that port 3908 is not taken for 39089.
  constexpr std::string_view kRefused = "remote port forwarding failed for listen port ";
  size_t at = message.find(kRefused);
  if (at == std::string_view::npos) return false;
  return trim(message.substr(at + kRefused.size())) == std::to_string(remote_port);
}

bool is_sshd_name(std::string_view name) { return name == "sshd" || name == "sshd-session"; }

std::string holder_text(const ForwardHolder& holder) { return holder.name + " pid " + std::to_string(holder.pid); }

std::string holder_description(const HolderReply& reply) {
  switch (reply.kind) {
    case HolderReply::Kind::free: return "포트가 비어 있음";
    case HolderReply::Kind::hidden: return "다른 계정(uid " + std::to_string(reply.listener_uid) + ")의 프로그램";
    case HolderReply::Kind::unsupported: return "서버에 /proc/net/tcp 가 없음";
    case HolderReply::Kind::sessions: {
      if (reply.sessions.empty()) return "이 계정의 볼 수 없는 프로그램";
      std::string text = "이 계정의 ssh 접속 중 하나 (sshd";
      for (const auto& session : reply.sessions)
        text += " pid " + std::to_string(session.pid) + " " + std::to_string(session.age_seconds) + "초 전 시작,";
      text.pop_back();
      return text + ")";
    }
    case HolderReply::Kind::holder: break;
  }
  const ForwardHolder& holder = reply.holder;
  return holder_text(holder) + ", uid " + std::to_string(holder.uid) + " (접속 계정 uid " +
         std::to_string(holder.own_uid) + "), " + std::to_string(holder.age_seconds) + "초 전 시작";
}

}  // namespace pelsor
