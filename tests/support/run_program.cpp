#include "support/run_program.h"

#include "platform/process.h"

namespace pelsor::test {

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

ProgramResult run_pelsor_cmd(const std::vector<std::string>& args) {
  std::vector<std::string> argv{PELSOR_CMD_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv);
}

}  // namespace pelsor::test
