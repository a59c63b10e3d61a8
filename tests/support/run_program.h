// Runs a program for a test and collects its output and exit code.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace pelsor::test {

struct ProgramResult {
  int exit_code = -1;  // 127: the program could not be started
  std::string out;
  std::string err;
};

// The exit code, standard error and standard output, for the message of a failed assertion.
std::ostream& operator<<(std::ostream& stream, const ProgramResult& result);

// Runs argv[0] (searched on PATH) with the test process's environment and no standard input.
ProgramResult run_program(const std::vector<std::string>& argv);

// pelsor-cmd as built, with the given arguments.
ProgramResult run_pelsor_cmd(const std::vector<std::string>& args);

}  // namespace pelsor::test
