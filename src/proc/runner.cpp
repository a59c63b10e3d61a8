#include "proc/runner.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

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

// Kills the child once the deadline has passed, unless it is stopped first (the child ended).
class Deadline {
 public:
  Deadline(platform::ChildProcess& child, std::optional<std::chrono::milliseconds> limit) {
    if (!limit) return;
    watch_ = std::jthread([this, &child, limit](const std::stop_token& stop) {
      std::mutex mutex;
      std::condition_variable_any woken;
      std::unique_lock lock(mutex);
      if (woken.wait_for(lock, stop, *limit, [&] { return stop.stop_requested(); })) return;
      passed_ = true;
      child.kill();
    });
  }
  // Stops the watch; whether the deadline had passed.
  bool stop() {
    if (watch_.joinable()) {
      watch_.request_stop();
      watch_.join();
    }
    return passed_;
  }

 private:
  std::atomic<bool> passed_{false};
  std::jthread watch_;
};

}  // namespace

ProcessOutcome run_capture(const std::string& program, const std::vector<std::string>& args, const ExtraEnv& extra_env,
                           const RunLimits& limits) {
  platform::SpawnRequest request;
  request.program = program;
  request.args = args;
  request.extra_env = extra_env;
  request.kill_with_parent = limits.kill_with_parent;
  auto child = platform::spawn_process(request);
  if (!child) return failed(child.error().text);
  Deadline deadline(**child, limits.deadline);
  auto output = (*child)->read_all({.on_stdout = {}, .limit = limits.output_limit});
  // A child whose output we stopped reading could block on a full pipe forever: end it.
  if (!output) (*child)->kill();
  auto status = (*child)->wait();
  const bool timed_out = deadline.stop();
  if (!output) return failed(output.error().text);
  if (!status) return failed(status.error().text);
  ProcessOutcome outcome;
  outcome.timed_out = timed_out;
  outcome.over_limit = output->over_limit;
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
