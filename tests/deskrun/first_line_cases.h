// What the desk pipe answers to the first line of a request: the same on every system, but for
// the spelling of the paths in it.
#pragma once

#include <string>
#include <vector>

namespace pelsor::test {

// The answer to PING names the version the program was built as.
inline const std::string kPong = "PONG " PELSOR_VERSION "\n";

struct FirstLineCase {
  std::string request;
  std::string reply;
};

// `nowhere` is an absolute path that is not a folder, `folder` an absolute folder, both in the
// system's own spelling: only the first line counts, and only PING and "RUN <path>" are requests.
inline std::vector<FirstLineCase> first_line_cases(const std::string& nowhere, const std::string& folder) {
  const std::string unknown = "ERR 알 수 없는 요청\n";
  return {
      {"PING\r\n", kPong},
      {"   PING  \n", kPong},
      {"\tPING", kPong},
      {"PING\nRUN " + nowhere + "\n", kPong},
      {"ping\n", unknown},
      {"RUN\n", unknown},
      {"RUNNER " + folder + "\n", unknown},
      {"\n", unknown},
      {"", unknown},
      {"\xff\xfe PING\n", unknown},
  };
}

}  // namespace pelsor::test
