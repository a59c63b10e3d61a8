#include "platform/process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>

#include "platform/posix/exec_defaults.h"
#include "platform/posix/unique_fd.h"

extern char** environ;

namespace pelsor::platform {

namespace {

// A pipe whose ends close on exec; false when the system gives none.
bool make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  read_end.reset(ends[0]);
  write_end.reset(ends[1]);
  return true;
}

bool is_executable_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The file a bare program name stands for, searched on PATH as a shell would; an errno value when
// there is none. Done before fork, because the search allocates.
std::expected<std::string, int> find_program(const std::string& program) {
  if (program.empty()) return std::unexpected(ENOENT);
  if (program.find('/') != std::string::npos) return program;
  const char* path_value = std::getenv("PATH");
  std::string search = path_value ? path_value : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t colon = search.find(':', start);
    std::string dir = search.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return std::unexpected(ENOENT);
}

// KEY=value strings: this process's environment with the extra variables added or replaced.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> out;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view item(*entry);
    std::string_view name = item.substr(0, item.find('='));
    bool replaced = false;
    for (const auto& [key, value] : extra) replaced = replaced || key == name;
    if (!replaced) out.emplace_back(item);
  }
  for (const auto& [key, value] : extra) out.emplace_back(key).append("=").append(value);
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Places fd at target without the close-on-exec flag. Only async-signal-safe calls.
bool move_to(int fd, int target) {
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  return ::dup2(fd, target) == target;
}

[[noreturn]] void child_fail(int report_fd) {
  int error = errno;
  (void)!::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

// Runs in the forked child: only async-signal-safe calls until execve.
[[noreturn]] void exec_child(const SpawnRequest& request, pid_t parent, int in_fd, int out_fd, int err_fd,
                             int report_fd, const char* path, char* const* argv, char* const* envp) {
  if (request.kill_with_parent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(report_fd);
    if (::getppid() != parent) ::_exit(127);  // the parent ended before the request took hold
  }
  if (::setsid() < 0) child_fail(report_fd);
  if (!move_to(in_fd, 0) || !move_to(out_fd, 1) || !move_to(err_fd, 2)) child_fail(report_fd);
  // Descriptors another thread opened without close-on-exec must not leak into the child.
  (void)::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  // Ignored signals and the blocked mask survive exec; the child starts with the defaults.
  reset_signals_for_exec();
  ::execve(path, argv, envp);
  child_fail(report_fd);
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

struct ChildProcess::Native {
  pid_t pid;
  UniqueFd stdout_fd;
  UniqueFd stderr_fd;
  UniqueFd stdin_fd;  // the held write end of the child's input, when asked for
};

ChildProcess::ChildProcess(std::unique_ptr<Native> native) : native_(std::move(native)) {}

ChildProcess::~ChildProcess() {
  native_->stdout_fd.reset();
  native_->stderr_fd.reset();
  native_->stdin_fd.reset();
  std::lock_guard lock(mutex_);
  if (!status_) {
    ::kill(native_->pid, SIGKILL);
    int status = 0;
    (void)retry_on_interrupt([&] { return ::waitpid(native_->pid, &status, 0); });
  }
}

std::uint32_t ChildProcess::pid() const { return static_cast<std::uint32_t>(native_->pid); }

namespace {

// What one read of a ready pipe gives (empty also when nothing was there after all); closes the
// pipe at its end.
std::expected<std::string_view, OsError> read_some(UniqueFd& fd, std::span<char> buffer) {
  const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN) return std::string_view();
    return std::unexpected(last_os_error());
  }
  if (n == 0) fd.reset();
  return std::string_view(buffer.data(), static_cast<size_t>(n));
}

}  // namespace

namespace {

// Reads whichever of the two pipes is ready once, handing standard output to the watch first.
std::expected<void, OsError> read_ready(UniqueFd& stdout_fd, UniqueFd& stderr_fd, const OutputWatch& watch,
                                        ChildOutput& out, std::span<char> buffer) {
  pollfd fds[2];
  nfds_t count = 0;
  if (stdout_fd.valid()) fds[count++] = {stdout_fd.get(), POLLIN, 0};
  if (stderr_fd.valid()) fds[count++] = {stderr_fd.get(), POLLIN, 0};
  if (::poll(fds, count, -1) < 0) {
    if (errno == EINTR) return {};
    return std::unexpected(last_os_error());
  }
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    const bool is_stdout = fds[i].fd == stdout_fd.get();
    auto read = read_some(is_stdout ? stdout_fd : stderr_fd, buffer);
    if (!read) return std::unexpected(read.error());
    if (is_stdout && watch.on_stdout && !read->empty()) watch.on_stdout(*read);
    (is_stdout ? out.stdout_bytes : out.stderr_bytes).append(*read);
  }
  return {};
}

}  // namespace

std::expected<ChildOutput, OsError> ChildProcess::read_all(const OutputWatch& watch) {
  ChildOutput out;
  char buffer[65536];
  while (native_->stdout_fd.valid() || native_->stderr_fd.valid()) {
    if (out.stdout_bytes.size() + out.stderr_bytes.size() > watch.limit) {
      out.over_limit = true;
      (void)kill();
      break;
    }
    if (auto read = read_ready(native_->stdout_fd, native_->stderr_fd, watch, out, std::span(buffer)); !read)
      return std::unexpected(read.error());
  }
  return out;
}

std::expected<int, OsError> ChildProcess::wait() {
  {
    std::lock_guard lock(mutex_);
    if (status_) return *status_;
  }
  // Wait without reaping, so that kill() from another thread can never hit a recycled id.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(native_->pid), &info, WEXITED | WNOWAIT) < 0) {
    if (errno == EINTR) continue;
    if (errno == ECHILD) break;  // another thread reaped it meanwhile; its status is below
    return std::unexpected(last_os_error());
  }
  std::lock_guard lock(mutex_);
  if (status_) return *status_;
  int status = 0;
  if (retry_on_interrupt([&] { return ::waitpid(native_->pid, &status, 0); }) < 0)
    return std::unexpected(last_os_error());
  status_ = decode_status(status);
  return *status_;
}

void ChildProcess::close_input() { native_->stdin_fd.reset(); }

bool ChildProcess::kill() {
  std::lock_guard lock(mutex_);
  if (status_) return true;
  // The child leads a session of its own: its whole process group goes with it, so that nothing
  // it started (a shell's command, ssh's ProxyCommand) keeps its output pipes open. Until the child
  // is reaped its id, and so the group's, cannot be another's.
  if (::kill(-native_->pid, SIGKILL) == 0) return true;
  return ::kill(native_->pid, SIGKILL) == 0;
}

std::expected<std::unique_ptr<ChildProcess>, OsError> spawn_process(const SpawnRequest& request) {
  auto path = find_program(request.program);
  if (!path) return std::unexpected(os_error(path.error()));

  std::vector<std::string> arg_strings{request.program};
  arg_strings.insert(arg_strings.end(), request.args.begin(), request.args.end());
  std::vector<std::string> env_strings = child_environment(request.extra_env);
  std::vector<char*> argv = pointers(arg_strings);
  std::vector<char*> envp = pointers(env_strings);

  // fds: 0 null, 1/2 stdout pipe, 3/4 stderr pipe, 5/6 the pipe the child reports exec errors on,
  // 7/8 the held stdin pipe.
  UniqueFd f[9];
  f[0].reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!f[0].valid()) return std::unexpected(last_os_error());
  if (request.capture_stdout && !make_pipe(f[1], f[2])) return std::unexpected(last_os_error());
  if (request.capture_stderr && !make_pipe(f[3], f[4])) return std::unexpected(last_os_error());
  if (!make_pipe(f[5], f[6])) return std::unexpected(last_os_error());
  if (request.hold_stdin_open && !make_pipe(f[7], f[8])) return std::unexpected(last_os_error());

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(last_os_error());
  if (pid == 0) {
    const int null_fd = f[0].get();
    exec_child(request, parent, request.hold_stdin_open ? f[7].get() : null_fd,
               request.capture_stdout ? f[2].get() : null_fd, request.capture_stderr ? f[4].get() : null_fd, f[6].get(),
               path->c_str(), argv.data(), envp.data());
  }

  for (int i : {0, 2, 4, 6, 7}) f[i].reset();
  int child_error = 0;
  const ssize_t n = retry_on_interrupt([&] { return ::read(f[5].get(), &child_error, sizeof child_error); });
  auto child = std::make_unique<ChildProcess>(
      std::make_unique<ChildProcess::Native>(pid, std::move(f[1]), std::move(f[3]), std::move(f[8])));
  if (n == static_cast<ssize_t>(sizeof child_error)) {
    (void)child->wait();  // NOLINT(bugprone-unused-return-value): reaps a child that failed to start
    return std::unexpected(os_error(child_error));
  }
  return child;
}

std::uint32_t current_pid() { return static_cast<std::uint32_t>(::getpid()); }

bool ssh_proxy_command_uses_shell() { return true; }

std::expected<std::filesystem::path, OsError> current_exe_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(os_error(ec));
  return path;
}

std::string ssh_exe_path() { return "ssh"; }

}  // namespace pelsor::platform
