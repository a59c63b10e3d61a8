#include "platform/detached_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs.h"
#include "platform/posix/exec_defaults.h"
#include "platform/posix/unique_fd.h"

namespace pelsor::platform {

namespace {

// Only async-signal-safe calls from here on: the child of a threaded program.
[[noreturn]] void exec_grandchild(char* const* argv, int report_fd) {
  ::setsid();
  int null_fd = ::open("/dev/null", O_RDONLY);
  if (null_fd >= 0 && null_fd != STDIN_FILENO) {
    ::dup2(null_fd, STDIN_FILENO);
    ::close(null_fd);
  }
  pid_t grandchild = ::fork();
  if (grandchild < 0) {
    int error = errno;
    (void)!::write(report_fd, &error, sizeof error);
    ::_exit(1);
  }
  // The middle process ends at once, so the program is nobody's child to wait for.
  if (grandchild > 0) ::_exit(0);
  // Only the standard streams go to the program, as on a fresh start; our own files stay ours.
  (void)::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  // Ignored and blocked signals survive exec (the headless service blocks SIGTERM and SIGINT in
  // every thread): the program starts with the defaults.
  reset_signals_for_exec();
  ::execv(argv[0], argv);
  int error = errno;
  (void)!::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

}  // namespace

std::expected<void, OsError> start_detached(const std::vector<std::string>& args) {
  if (args.empty()) return std::unexpected(os_error(EINVAL));
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // The start's errno comes back through a pipe that closes on a successful exec.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(last_os_error());
  UniqueFd report_read(ends[0]);
  UniqueFd report_write(ends[1]);
  pid_t child = ::fork();
  if (child < 0) return std::unexpected(last_os_error());
  if (child == 0) {
    report_read.reset();
    exec_grandchild(argv.data(), report_write.get());
  }
  report_write.reset();
  int error = 0;
  const ssize_t n = retry_on_interrupt([&] { return ::read(report_read.get(), &error, sizeof error); });
  int status = 0;
  (void)retry_on_interrupt([&] { return ::waitpid(child, &status, 0); });
  if (n == static_cast<ssize_t>(sizeof error)) return std::unexpected(os_error(error));
  return {};
}

}  // namespace pelsor::platform
