#include "platform/desk_script.h"

namespace pelsor::platform {

const char* run_script_name() { return "run.sh"; }

std::vector<std::string> run_script_command(const std::filesystem::path& script) {
  return {"/bin/sh", script.string()};
}

}  // namespace pelsor::platform
