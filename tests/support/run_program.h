// Runs a program for a test and collects its standard output and exit code.
#pragma once

#include <string>
#include <vector>

namespace pelsor::test {

struct ProgramResult {
  int exit_code = -1;
  std::string out;
};

// Runs argv[0] (searched on PATH) with the test process's environment; stderr is discarded.
ProgramResult run_program(const std::vector<std::string>& argv);

// pelsor-cmd as built, with the given arguments.
ProgramResult run_pelsor_cmd(const std::vector<std::string>& args);

}  // namespace pelsor::test
