// Running an external console program to its end and turning what it printed into page text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelsor {

struct ProcessOutcome {
  // Decoded with decode_output; empty when start_error is set. Not named stdout and stderr: C's
  // stdio may define those as macros (mingw does), which would break the Windows build.
  std::string stdout_text;
  std::string stderr_text;
  // The OS error text when the child could not be run to its end (start, read or wait failed).
  std::optional<std::string> start_error;
  // The exit code (128 + N for a child ended by signal N); absent exactly when start_error is set.
  std::optional<int> exit_code;
  // Why the child was ended before it ended by itself, when RunLimits did.
  bool timed_out = false;
  bool over_limit = false;
};

// Bounds for a child that could otherwise hold its caller: it is killed when it runs longer than
// the deadline, or writes more than the limit (both outputs together).
struct RunLimits {
  std::optional<std::chrono::milliseconds> deadline;
  std::size_t output_limit = SIZE_MAX;
  // The child gets SIGKILL when this thread ends (on Windows: joins the kill-on-close job).
  bool kill_with_parent = false;
};

using ExtraEnv = std::vector<std::pair<std::string, std::string>>;

// Runs the program with the arguments passed one by one, standard input on the null device, no
// controlling terminal and the extra variables added to our environment; blocks until the child
// has ended and both outputs are read. Without limits there is no time-out: the child bounds
// itself (ssh gets ConnectTimeout, and anything that reads input meets end of file at once).
ProcessOutcome run_capture(const std::string& program, const std::vector<std::string>& args,
                           const ExtraEnv& extra_env = {}, const RunLimits& limits = {});

// The result text of host.test and host.run_startup: exit code, success word, the last 20 lines
// of standard output and the last 10 of standard error; or the reason the program did not run.
std::string outcome_detail(const ProcessOutcome& outcome);

// The last n lines (split as split_lines does; blank lines count).
std::vector<std::string_view> last_lines(std::string_view text, size_t n);

// The last line that holds more than white space, trimmed; empty when there is none.
std::string last_nonblank_line(std::string_view text);

}  // namespace pelsor
