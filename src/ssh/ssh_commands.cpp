/*
 * Runs the ssh client for one host and turns the outcome into a JSON reply. Each handler looks the
 * entry up, turns down settings it cannot use, waits for the child program and then reports. Only
 * a failed lookup is returned as an error; unusable settings and failed connections are ordinary
 * replies with ok false. The remote command texts are built by separate functions that run nothing
 * and choose between a PowerShell and a POSIX form by the entry's shell.
 */
#include "ssh/ssh_commands.h"

#include <chrono>
#include <cstdio>

#include "hosts/host_commands.h"
#include "proc/runner.h"
#include "ssh/ssh_args.h"
#include "util/text.h"

namespace pelsor {

namespace {

// Every host-bound operation runs the client by its bare name, found on PATH.
const char* const kSsh = "ssh";

// The command is added as one element behind the destination that ends the list from
// ssh_base_args; nothing may be appended after it.
std::vector<std::string> with_remote_command(std::vector<std::string> args, std::string command) {
  args.push_back(std::move(command));
  return args;
}

std::string join(const std::vector<std::string_view>& pieces, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += separator;
    out += pieces[i];
  }
  return out;
}

// The reply text of host.trust_key: the exit code and the client's last three notes.
std::string trust_text(const ProcessOutcome& outcome) {
  if (!outcome.exit_code) return "실행하지 못했다: " + outcome.start_error.value_or("");
  std::string text = "종료 코드: " + std::to_string(*outcome.exit_code) + "\n";
  if (outcome.stderr_text.empty()) return text + "(표준 오류 출력 없음)";
  return text + join(last_lines(outcome.stderr_text, 3), "\n");
}

// An empty exit code compares unequal to 0, so a program that never ran counts as failed.
bool succeeded(const ProcessOutcome& outcome) { return outcome.exit_code == 0; }

}  // namespace

ProgramCall connection_test_call(const HostEntry& entry) {
  std::string claude = trimmed(entry.claude);
  if (claude.empty()) claude = "claude";
  // A host that is not reached through ssh runs the program directly, without the pelsor-ok
  // marker.
  if (!is_ssh_host(entry)) return {claude, {"--version"}};
  // PowerShell needs the & operator, since a quoted path alone would only be printed as a string.
  // With the default name the POSIX form is: echo pelsor-ok && 'claude' --version.
  std::string remote = is_powershell_host(entry)
                           ? powershell_encoded("'pelsor-ok'; & '" + powershell_quote(claude) + "' --version")
                           : "echo pelsor-ok && " + posix_quote(claude) + " --version";
  return {kSsh, with_remote_command(ssh_base_args(entry, entry.accept_new_host_key), std::move(remote))};
}

// 999 gives "999 ms" and 1000 gives "1.0초". The buffer has ample room, as the largest long long
// leaves 16 digits before the point.
std::string elapsed_text(long long ms) {
  if (ms < 1000) return std::to_string(ms) + " ms";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", static_cast<double>(ms) / 1000.0);
  return std::string(buffer) + "초";
}

std::vector<std::string> startup_command_lines(std::string_view startup) {
  std::vector<std::string> lines;
  for (std::string_view line : split_lines(startup)) {
    // Trimming comes first, so an indented "#" line is dropped too; a "#" further along a line is
    // kept.
    std::string_view command = trim(line);
    if (!command.empty() && command.front() != '#') lines.emplace_back(command);
  }
  return lines;
}

// `lines` must not be empty, or the POSIX form would begin with "&&"; host_run_startup checks
// this. For a and b that form is "a &&", a line break, then "b && echo ...". All lines share one
// shell, so a cd in one affects the next and the folder printed at the end.
std::string startup_remote_command(const HostEntry& entry, const std::vector<std::string>& lines) {
  if (is_powershell_host(entry)) {
    std::string script;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) script += "\n";
      // The check follows every line because PowerShell otherwise carries on after a failed
      // command. A failure ends the script with 97, whereas the POSIX form ends with the failing
      // command's own code.
      script += lines[i] + "\nif (-not $?) { exit 97 }";
    }
    script += "\n\"[접속 후 명령 완료] $((Get-Location).Path)\"";
    return powershell_encoded(script);
  }
  std::string command;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) command += " &&\n";
    command += lines[i];
  }
  return command + " && echo \"[접속 후 명령 완료] $(pwd)\"";
}

CommandResult host_test(AppState& state, const json& args) {
  auto entry = lookup_host_briefly(state, args);
  if (!entry) return std::unexpected(entry.error());
  if (auto message = check_ssh_target(*entry)) return json{{"ok", false}, {"text", "실패"}, {"detail", *message}};

  const ProgramCall call = connection_test_call(*entry);
  // A steady clock keeps the measurement right when the system time is changed. The span covers
  // starting the client, connecting and the remote command.
  const auto started = std::chrono::steady_clock::now();
  const ProcessOutcome outcome = run_capture(call.program, call.args);
  const long long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();

  const std::string detail = outcome_detail(outcome);
  // This reply has no "ms", as nothing ran that could be timed.
  if (!outcome.exit_code)
    return json{{"ok", false}, {"text", "실행하지 못했습니다"}, {"detail", trimmed(detail)}, {"summary", detail}};
  // On success the summary is the last line of standard output, which skips the marker printed
  // before the version; on failure it comes from standard error.
  if (succeeded(outcome))
    return json{{"ok", true},
                {"text", "연결됨 · " + elapsed_text(ms)},
                {"detail", detail},
                {"ms", ms},
                {"summary", last_nonblank_line(outcome.stdout_text)}};
  return json{{"ok", false},
              {"text", "실패 · 종료 코드 " + std::to_string(*outcome.exit_code)},
              {"detail", detail},
              {"ms", ms},
              {"summary", last_nonblank_line(outcome.stderr_text)}};
}

CommandResult host_run_startup(AppState& state, const json& args) {
  auto entry = lookup_host_briefly(state, args);
  if (!entry) return std::unexpected(entry.error());
  json nothing_to_run = {{"ok", false}, {"detail", "접속 후 명령을 먼저 적어 주세요."}};
  // A host without ssh and a list with only blank or comment lines get the same reply, and both
  // are tested before the host name and user.
  if (!is_ssh_host(*entry)) return nothing_to_run;
  const std::vector<std::string> lines = startup_command_lines(entry->startup);
  if (lines.empty()) return nothing_to_run;
  if (auto message = check_ssh_target(*entry)) return json{{"ok", false}, {"detail", *message}};

  const ProcessOutcome outcome = run_capture(
      kSsh,
      with_remote_command(ssh_base_args(*entry, entry->accept_new_host_key), startup_remote_command(*entry, lines)));
  return json{{"ok", succeeded(outcome)}, {"detail", outcome_detail(outcome)}};
}

CommandResult host_trust_key(AppState& state, const json& args) {
  auto entry = lookup_host_briefly(state, args);
  if (!entry) return std::unexpected(entry.error());
  if (auto message = check_ssh_target(*entry)) return json{{"ok", false}, {"detail", *message}};
  // Needed besides check_ssh_target, which lets entries that are not SSH hosts through.
  if (!is_ssh_host(*entry)) return json{{"ok", false}, {"detail", "SSH 호스트에서만 등록할 수 있습니다."}};

  // Passes true whatever the entry's own setting, since accepting a new key is the purpose here; a
  // changed key is still refused. The client stores the key before it authenticates, so a failed
  // login can report ok false with the key already recorded.
  const ProcessOutcome outcome = run_capture(kSsh, with_remote_command(ssh_base_args(*entry, true), "exit"));
  const std::string text = trust_text(outcome);
  return json{{"ok", succeeded(outcome)}, {"detail", text}, {"summary", text}};
}

}  // namespace pelsor
