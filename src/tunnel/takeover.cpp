#include "tunnel/takeover.h"

#include "platform/process.h"
#include "proc/runner.h"
#include "proc/ssh_options.h"
#include "util/text.h"

namespace pelsor {

namespace {

// The scripts of src/tunnel/remote/, each joined into one line by the build.
#include "tunnel_holder_script.inc"
#include "tunnel_session_script.inc"

static_assert(kHolderScript.find('\'') == std::string_view::npos, "the script travels inside single quotes");
// Longer than any healthy login and script; the script itself waits at most about 5 seconds per
// session it ends.
constexpr std::chrono::seconds kHolderScriptLimit{60};

static_assert(kHolderScript.find('\n') == std::string_view::npos, "the script is one line for every login shell");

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

std::expected<HolderReply, std::string> run_holder_script(const TunnelConfig& config, const TunnelKeepAlive& keep_alive,
                                                          const std::vector<OwnSession>& recorded) {
  // ConnectTimeout and the keep-alive probes bound ssh only before and after the key exchange and
  // login: a path that dies in between would hold the supervisor for ever without the deadline.
  // It must not outlive the manager either.
  const ProcessOutcome outcome =
      run_capture(platform::ssh_exe_path(), holder_ssh_args(config, keep_alive, recorded), {},
                  {.deadline = kHolderScriptLimit, .output_limit = kHolderOutputLimit, .kill_with_parent = true});
  if (outcome.start_error) return std::unexpected("ssh 를 실행하지 못했습니다: " + *outcome.start_error);
  // No honest run of the script says this much: whatever did is not read.
  if (outcome.over_limit)
    return std::unexpected("응답이 " + std::to_string(kHolderOutputLimit / 1024) + " KiB 를 넘어 ssh 를 끝냈습니다");
  if (outcome.timed_out)
    return std::unexpected("응답이 " + std::to_string(kHolderScriptLimit.count()) +
                           "초 안에 오지 않아 ssh 를 끝냈습니다");
  const int code = outcome.exit_code.value_or(-1);
  if (code != 0) {
    std::string message = last_nonblank_line(outcome.stderr_text);
    if (message.empty()) message = "끊김(코드 " + std::to_string(code) + ")";
    return std::unexpected("ssh 종료 코드 " + std::to_string(code) + ": " + message);
  }
  return parse_holder_reply(outcome.stdout_text);
}

bool is_own_forward_refused(std::string_view message, std::uint16_t remote_port) {
  // ssh says "Error: remote port forwarding failed for listen port <port>"; the number must be
  // the whole of what follows, so that port 3908 is not taken for 39089.
  constexpr std::string_view kRefused = "remote port forwarding failed for listen port ";
  size_t at = message.find(kRefused);
  if (at == std::string_view::npos) return false;
  return trim(message.substr(at + kRefused.size())) == std::to_string(remote_port);
}

}  // namespace pelsor
