#include "tunnel/takeover.h"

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
// one pair of single quotes, whatever that shell is. $1 is the port, $2 and $3 the recorded pid
// and start time (0 0 when only reading). ss shows the owning process of our own account's
// sockets; without ss, the listener's inode from /proc/net/tcp{,6} is looked for among the
// descriptors of the processes this account can read (one ls over all of them: a process per
// pid is slow on a busy server). Field 20 after the command name in /proc/<pid>/stat is the start
// time; the holder's age is measured against the script's own start, not /proc/uptime, which a
// container may show from another clock.
constexpr std::string_view kHolderScript =
    "p=$1; wp=$2; ws=$3; me=$(id -u); h=; "
    "if o=$(ss -Hltnp \"sport = :$p\" 2>/dev/null); then "
    "if [ -z \"$o\" ]; then echo free; exit 0; fi; "
    "h=$(printf \"%s\\n\" \"$o\" | sed -n \"s/.*pid=\\([0-9]*\\).*/\\1/p\" | head -n 1); "
    "elif [ -r /proc/net/tcp ]; then "
    "x=$(printf %04X \"$p\"); "
    "i=$(cat /proc/net/tcp /proc/net/tcp6 2>/dev/null | while read -r a l r s t q e u w n b; do "
    "case \"$l\" in *:$x) if [ \"$s\" = 0A ]; then echo \"$n\"; fi;; esac; done | head -n 1); "
    "if [ -z \"$i\" ]; then echo free; exit 0; fi; "
    "h=$(ls -l /proc/[0-9]*/fd 2>/dev/null | "
    "sed -n -e \"/^\\/proc\\/[0-9]*\\/fd:$/h\" -e \"/socket:\\[$i\\]/{x;p;q;}\"); "
    "h=${h#/proc/}; h=${h%%/*}; "
    "else echo unsupported; exit 0; fi; "
    "if [ -z \"$h\" ]; then echo hidden; exit 0; fi; "
    "s=$(sed \"s/.*) //\" \"/proc/$h/stat\" 2>/dev/null | cut -d \" \" -f 20); "
    "now=$(sed \"s/.*) //\" \"/proc/$$/stat\" | cut -d \" \" -f 20); "
    "u=$(sed -n \"s/^Uid:[[:space:]]*\\([0-9]*\\).*/\\1/p\" \"/proc/$h/status\" 2>/dev/null); "
    "n=$(cat \"/proc/$h/comm\" 2>/dev/null); "
    "if [ -z \"$s\" ] || [ -z \"$u\" ]; then echo free; exit 0; fi; "
    "hz=$(getconf CLK_TCK 2>/dev/null || echo 100); "
    "echo \"holder $h $s $u $me $(( (now - s) / hz )) $n\"; "
    "if [ \"$h\" = \"$wp\" ] && [ \"$s\" = \"$ws\" ] && [ \"$u\" = \"$me\" ]; then "
    "case \"$n\" in sshd|sshd-session) "
    "kill \"$h\" || exit 1; k=0; "
    "while [ $k -lt 5 ] && kill -0 \"$h\" 2>/dev/null; do sleep 1; k=$((k + 1)); done; "
    "if kill -0 \"$h\" 2>/dev/null; then kill -KILL \"$h\"; fi; "
    "echo \"ended $h\";; "
    "esac; fi";

static_assert(kHolderScript.find('\'') == std::string_view::npos, "the script travels inside single quotes");
// Longer than any healthy login and script; the script itself waits at most about 5 seconds.
constexpr std::chrono::seconds kHolderScriptLimit{60};

static_assert(kHolderScript.find('\n') == std::string_view::npos, "the script is one line for every login shell");

// Splits at single spaces into at most `parts` pieces; the last keeps the rest of the line.
std::vector<std::string_view> split_fields(std::string_view line, size_t parts) {
  std::vector<std::string_view> fields;
  while (fields.size() + 1 < parts) {
    size_t space = line.find(' ');
    if (space == std::string_view::npos) break;
    fields.push_back(line.substr(0, space));
    line.remove_prefix(space + 1);
  }
  fields.push_back(line);
  return fields;
}

std::expected<ForwardHolder, std::string> parse_holder_line(std::string_view line) {
  // holder <pid> <start> <uid> <own uid> <age> <name>
  auto fields = split_fields(line, 7);
  unsigned long long pid = 0, start = 0, uid = 0, own = 0, age = 0;
  if (fields.size() != 7 || !parse_unsigned(fields[1], UINT32_MAX, pid) ||
      !parse_unsigned(fields[2], UINT64_MAX, start) || !parse_unsigned(fields[3], UINT32_MAX, uid) ||
      !parse_unsigned(fields[4], UINT32_MAX, own) || !parse_unsigned(fields[5], UINT64_MAX, age) || fields[6].empty())
    return std::unexpected("알 수 없는 응답: " + std::string(line));
  return ForwardHolder{static_cast<std::uint32_t>(pid), start, static_cast<std::uint32_t>(uid),
                       static_cast<std::uint32_t>(own), age,   std::string(fields[6])};
}

}  // namespace

std::string_view holder_script() { return kHolderScript; }

std::vector<std::string> holder_ssh_args(const TunnelConfig& config, const TunnelKeepAlive& keep_alive,
                                         std::uint32_t pid, std::uint64_t start) {
  // The tunnel's own login, but no forward of any kind, also none from the user's ssh config.
  std::vector<std::string> args{"-T",
                                "-o",
                                std::string(kSshBatchMode),
                                "-o",
                                std::string(kSshConnectTimeout),
                                "-o",
                                "ServerAliveInterval=" + std::to_string(keep_alive.interval_seconds),
                                "-o",
                                "ServerAliveCountMax=" + std::to_string(keep_alive.count_max),
                                "-o",
                                "ClearAllForwardings=yes"};
  if (config.accept_new) args.insert(args.end(), {"-o", std::string(kSshAcceptNewHostKey)});
  if (!config.identity.empty()) args.insert(args.end(), {"-i", config.identity});
  args.insert(args.end(), {"-p", std::to_string(config.port), config.user + "@" + config.host});
  args.push_back("sh -c '" + std::string(kHolderScript) + "' pelsor-holder " + std::to_string(config.remote_port) +
                 " " + std::to_string(pid) + " " + std::to_string(start));
  return args;
}

std::expected<HolderReply, std::string> parse_holder_reply(std::string_view text) {
  std::vector<std::string> lines;
  for (auto line : split_lines(text))
    if (has_non_space(line)) lines.push_back(trimmed(line));
  if (lines.empty()) return std::unexpected(std::string("응답 없음"));
  HolderReply reply;
  const std::string& first = lines[0];
  if (first == "free") {
    reply.kind = HolderReply::Kind::free;
  } else if (first == "hidden") {
    reply.kind = HolderReply::Kind::hidden;
  } else if (first == "unsupported") {
    reply.kind = HolderReply::Kind::unsupported;
  } else if (first.starts_with("holder ")) {
    auto holder = parse_holder_line(first);
    if (!holder) return std::unexpected(holder.error());
    reply.kind = HolderReply::Kind::holder;
    reply.holder = std::move(*holder);
    if (lines.size() > 1) {
      if (lines[1] != "ended " + std::to_string(reply.holder.pid))
        return std::unexpected("알 수 없는 응답: " + lines[1]);
      reply.ended = true;
    }
    return reply;
  } else {
    return std::unexpected("알 수 없는 응답: " + first);
  }
  if (lines.size() > 1) return std::unexpected("알 수 없는 응답: " + lines[1]);
  return reply;
}

std::expected<HolderReply, std::string> run_holder_script(const TunnelConfig& config, const TunnelKeepAlive& keep_alive,
                                                          std::uint32_t pid, std::uint64_t start) {
  platform::SpawnRequest request;
  request.program = platform::ssh_exe_path();
  request.args = holder_ssh_args(config, keep_alive, pid, start);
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
    output = child->read_all();
    status = child->wait();
  }
  if (!*output) return std::unexpected("ssh 를 실행하지 못했습니다: " + output->error().text);
  if (!status) return std::unexpected("ssh 를 실행하지 못했습니다: " + status.error().text);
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

bool may_be_own_session(const ForwardHolder& holder, std::uint64_t running_seconds) {
  // The age is read in whole seconds on the server: one second of slack for the rounding.
  return is_sshd_name(holder.name) && holder.uid == holder.own_uid && holder.age_seconds <= running_seconds + 1;
}

std::filesystem::path holder_record_path() { return ActivityLog::folder() / "tunnel-holder.json"; }

std::optional<HolderRecord> load_holder_record(const TunnelConfig& config) {
  auto text = platform::read_file(holder_record_path());
  if (!text) return std::nullopt;
  const auto value = nlohmann::json::parse(*text, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  auto number = [&](const char* key, std::uint64_t max) -> std::optional<std::uint64_t> {
    auto found = value.find(key);
    if (found == value.end() || !found->is_number_unsigned() || found->get<std::uint64_t>() > max) return std::nullopt;
    return found->get<std::uint64_t>();
  };
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    auto found = value.find(key);
    if (found == value.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  auto host = text_of("host"), user = text_of("user"), name = text_of("name");
  auto port = number("port", UINT16_MAX), remote_port = number("remote_port", UINT16_MAX);
  auto pid = number("pid", UINT32_MAX), start = number("start", UINT64_MAX), uid = number("uid", UINT32_MAX);
  if (!host || !user || !name || !port || !remote_port || !pid || !start || !uid || *pid == 0) return std::nullopt;
  HolderRecord record{*host,
                      *user,
                      static_cast<std::uint16_t>(*port),
                      static_cast<std::uint16_t>(*remote_port),
                      static_cast<std::uint32_t>(*pid),
                      *start,
                      *name,
                      static_cast<std::uint32_t>(*uid)};
  // A record of another tunnel says nothing about this one's holder.
  if (record.host != config.host || record.user != config.user || record.port != config.port ||
      record.remote_port != config.remote_port)
    return std::nullopt;
  return record;
}

std::expected<void, std::string> save_holder_record(const HolderRecord& record) {
  const nlohmann::json value{
      {"host", record.host}, {"user", record.user},   {"port", record.port}, {"remote_port", record.remote_port},
      {"pid", record.pid},   {"start", record.start}, {"name", record.name}, {"uid", record.uid}};
  // Replacement characters instead of an exception for a name that is not UTF-8.
  auto written = platform::replace_file(holder_record_path(),
                                        value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  if (!written) return std::unexpected("쓰기 실패: " + written.error().text);
  return {};
}

std::string holder_text(const ForwardHolder& holder) { return holder.name + " pid " + std::to_string(holder.pid); }

}  // namespace pelsor
