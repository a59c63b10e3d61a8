// The command lines that the stand-in programs of this suite (standins/) recorded during one
// test: each test points them at a fresh file through PELSOR_STANDIN_LOG.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/env_override.h"
#include "support/temp_home.h"
#include "util/path.h"
#include "util/text.h"

namespace pelsor::test {

class StandinLog {
 public:
  StandinLog() : folder_(make_temp_dir("pelsor-standin")) {
    env_.set("PELSOR_STANDIN_LOG", path_to_utf8(folder_ / "commands.log"));
  }
  ~StandinLog() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  StandinLog(const StandinLog&) = delete;
  StandinLog& operator=(const StandinLog&) = delete;

  // One command line per start, in the order the programs wrote them.
  std::vector<std::string> lines() const {
    const std::string text = read_text(folder_ / "commands.log");
    std::vector<std::string> out;
    for (std::string_view line : split_lines(text)) out.emplace_back(line);
    return out;
  }

 private:
  std::filesystem::path folder_;
  EnvOverride env_;
};

// The folder of the running test program, where the stand-ins are built.
inline std::filesystem::path program_folder() { return platform::current_exe_path().value().parent_path(); }

}  // namespace pelsor::test
