// Child processes: starting a program without a terminal, reading its output, waiting and killing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace pelsor::platform {

struct SpawnRequest {
  // A bare name is searched on PATH; a name with a slash is used as it is.
  std::string program;
  // Passed to the child one by one, unchanged (the program name is not part of it).
  std::vector<std::string> args;
  // Added to this process's environment for the child; a name already set is replaced.
  std::vector<std::pair<std::string, std::string>> extra_env;
  // Each output goes to a pipe the caller reads, or to the null device.
  bool capture_stdout = true;
  bool capture_stderr = true;
  // The child gets SIGKILL when the thread that started it ends (so with this process). The
  // starting thread must therefore live at least as long as the child. On Windows the child joins
  // the kill-on-close job instead; without that job it runs all the same, untied.
  bool kill_with_parent = false;
  // The child's standard input is a pipe that this side holds open and never writes to, instead of
  // the null device: a program that reads its input then waits until the child object goes (the
  // tunnel's remote command waits so for the end of its connection).
  bool hold_stdin_open = false;
};

struct ChildOutput {
  std::string stdout_bytes;
  std::string stderr_bytes;
  bool over_limit = false;  // the child passed OutputWatch::limit and was killed; the rest was not read
};

// How read_all follows a child's output.
struct OutputWatch {
  // Each piece of standard output as it arrives, on the reading thread, before it is kept.
  std::function<void(std::string_view)> on_stdout;
  // Once the outputs kept together pass this many bytes, the child is killed and reading stops.
  std::size_t limit = SIZE_MAX;
};

// A started child. Its standard input is the null device (or a held pipe) and it runs in a new session, so it has
// no controlling terminal and nothing it starts can prompt on one.
class ChildProcess {
 public:
  struct Native;  // the system's hold on the child and on its output pipes
  explicit ChildProcess(std::unique_ptr<Native> native);
  ~ChildProcess();  // a child still running is killed and reaped
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  std::uint32_t pid() const;

  // Reads the captured outputs until both are at their end, draining them together so that a
  // child filling one pipe never stalls while the other is read. Call from one thread only.
  [[nodiscard]] std::expected<ChildOutput, OsError> read_all(const OutputWatch& watch = {});

  // Waits for the child to end: its exit code, or 128 + N when signal N ended it. Any thread may
  // call it, also more than once; later calls return the same status.
  [[nodiscard]] std::expected<int, OsError> wait();

  // Closes the held input (SpawnRequest::hold_stdin_open), so the child reads its end. One thread
  // may call it while another reads the outputs.
  void close_input();

  // Sends SIGKILL unless the child has already been waited for, so a recycled process id is
  // never hit; on POSIX systems to the child's process group, which its own children share
  // unless they left it. Safe from any thread while another one waits. False when it could not
  // be sent.
  bool kill();

 private:
  std::unique_ptr<Native> native_;
  std::mutex mutex_;
  std::optional<int> status_;  // set once reaped
};

// Starts the program. Fails also when the program does not exist or cannot be executed.
[[nodiscard]] std::expected<std::unique_ptr<ChildProcess>, OsError> spawn_process(const SpawnRequest& request);

// This process's id.
std::uint32_t current_pid();

// The full path of the running program file.
[[nodiscard]] std::expected<std::filesystem::path, OsError> current_exe_path();

// The OpenSSH client the tunnel runs: "ssh", found on PATH when it is started.
std::string ssh_exe_path();

// Whether that client runs a ProxyCommand through the POSIX shell ("sh -c"), so that its text
// must be quoted for the shell; where it does not, it starts the command itself.
bool ssh_proxy_command_uses_shell();

}  // namespace pelsor::platform
