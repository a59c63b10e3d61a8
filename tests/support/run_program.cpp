#include "support/run_program.h"

#ifdef _WIN32
#include "platform/process.h"
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace pelsor::test {

#ifdef _WIN32
ProgramResult run_program(const std::vector<std::string>& argv) {
  ProgramResult result;
  platform::SpawnRequest request;
  request.program = argv.at(0);
  request.args.assign(argv.begin() + 1, argv.end());
  request.capture_stderr = false;
  auto child = platform::spawn_process(request);
  if (!child) {
    result.exit_code = 127;
    return result;
  }
  auto output = (*child)->read_all();
  auto status = (*child)->wait();
  if (output) result.out = std::move(output->stdout_bytes);
  if (status) result.exit_code = *status;
  return result;
}

#else
ProgramResult run_program(const std::vector<std::string>& argv) {
  ProgramResult result;
  int out[2];
  if (pipe(out) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 2);
    close(out[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) result.out.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

#endif

ProgramResult run_pelsor_cmd(const std::vector<std::string>& args) {
  std::vector<std::string> argv{PELSOR_CMD_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv);
}

}  // namespace pelsor::test
