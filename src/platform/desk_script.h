// How this system runs the script of a desktop run folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pelsor::platform {

// The script's file name inside a run folder.
const char* run_script_name();

// The command line that runs the script.
std::vector<std::string> run_script_command(const std::filesystem::path& script);

}  // namespace pelsor::platform
