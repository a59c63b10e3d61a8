#include "support/run_program.h"

#include <cstdint>
#include <ios>

#include "platform/process.h"
#include "support/build_paths.h"

namespace pelsor::test {

std::ostream& operator<<(std::ostream& stream, const ProgramResult& result) {
  // In hexadecimal too: a Windows program that crashed ends with its exception code (0xC0000005).
  stream << "exit code " << result.exit_code << " (" << std::hex << std::showbase
         << static_cast<std::uint32_t>(result.exit_code) << std::dec << std::noshowbase << ")";
  return stream << "\nstderr: " << result.err << "\nstdout: " << result.out;
}

ProgramResult run_program(const std::vector<std::string>& argv) {
  ProgramResult result;
  platform::SpawnRequest request;
  request.program = argv.at(0);
  request.args.assign(argv.begin() + 1, argv.end());
  auto child = platform::spawn_process(request);
  if (!child) {
    result.exit_code = 127;
    result.err = "not started: " + child.error().text;
    return result;
  }
  auto output = (*child)->read_all();
  auto status = (*child)->wait();
  if (output) {
    result.out = std::move(output->stdout_bytes);
    result.err = std::move(output->stderr_bytes);
  } else {
    result.err = "output not read: " + output.error().text;
  }
  if (status) result.exit_code = *status;
  return result;
}

ProgramResult run_pelsor_cmd(const std::vector<std::string>& args) {
  std::vector<std::string> argv{cmd_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv);
}

}  // namespace pelsor::test
