#include "window/manager_process.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "support/temp_home.h"

namespace pelsor::e2e {

bool pump_until(const std::function<bool()>& condition, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(20000);
  }
  return true;
}

ManagerProcess::ManagerProcess(const std::vector<std::string>& args, const std::filesystem::path& output_file,
                               const std::vector<std::pair<std::string, std::string>>& extra_env, const char* program)
    : output_file_(output_file) {
  pid_ = fork();
  if (pid_ == 0) {
    int out = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(out, 2);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    for (const auto& [name, value] : extra_env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
}

ManagerProcess::~ManagerProcess() {
  if (running()) {
    kill(pid_, SIGKILL);
    wait_exit(10);
  }
}

bool ManagerProcess::running() {
  if (status_ || pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

std::optional<int> ManagerProcess::wait_exit(int seconds) {
  pump_until([this] { return !running(); }, seconds);
  return status_;
}

std::string ManagerProcess::output() const { return test::read_text(output_file_); }

}  // namespace pelsor::e2e
