#include "proc/runner.h"

#include "platform/codepage.h"
#include "platform/process.h"
#include "util/text.h"

namespace pelsor {

namespace {

ProcessOutcome failed(std::string error) {
  ProcessOutcome outcome;
  outcome.start_error = std::move(error);
  return outcome;
}

}  // namespace

ProcessOutcome run_capture(const std::string& program, const std::vector<std::string>& args,
                           const ExtraEnv& extra_env) {
  platform::SpawnRequest request;
  request.program = program;
  request.args = args;
  request.extra_env = extra_env;
  auto child = platform::spawn_process(request);
  if (!child) return failed(child.error().text);
  auto output = (*child)->read_all();
  // A child whose output we stopped reading could block on a full pipe forever: end it.
  if (!output) (*child)->kill();
  auto status = (*child)->wait();
  if (!output) return failed(output.error().text);
  if (!status) return failed(status.error().text);
  ProcessOutcome outcome;
  outcome.stdout_text = platform::decode_output(output->stdout_bytes);
  outcome.stderr_text = platform::decode_output(output->stderr_bytes);
  outcome.exit_code = *status;
  return outcome;
}

std::string outcome_detail(const ProcessOutcome& outcome) {
  if (outcome.start_error) return "실행하지 못했다: " + *outcome.start_error;
  const int code = outcome.exit_code.value_or(-1);
  std::string out = "종료 코드: " + std::to_string(code) + "\n";
  out += code == 0 ? "결과: 성공\n" : "결과: 실패\n";
  for (std::string_view line : last_lines(outcome.stdout_text, 20)) out.append(line).append("\n");
  for (std::string_view line : last_lines(outcome.stderr_text, 10)) out.append("[오류] ").append(line).append("\n");
  return out;
}

std::vector<std::string_view> last_lines(std::string_view text, size_t n) {
  std::vector<std::string_view> lines = split_lines(text);
  if (lines.size() > n) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(n));
  return lines;
}

std::string last_nonblank_line(std::string_view text) {
  std::vector<std::string_view> lines = split_lines(text);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (has_non_space(*it)) return trimmed(*it);
  return {};
}

}  // namespace pelsor
