#include "platform/desk_script.h"

namespace pelsor::platform {

const char* run_script_name() { return "run.sh"; }

std::vector<std::string> run_script_command(const std::filesystem::path& script) {
  return {"/bin/sh", script.string()};
}

std::string_view path_separators() { return "/"; }

bool same_folder_text(std::string_view a, std::string_view b) { return a == b; }

}  // namespace pelsor::platform
