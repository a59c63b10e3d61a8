// How this system runs the script of a desktop run folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pelsor::platform {

// The script's file name inside a run folder.
const char* run_script_name();

// The command line that runs the script.
std::vector<std::string> run_script_command(const std::filesystem::path& script);

// The characters that separate the names of a path written as text.
std::string_view path_separators();

// Whether two folder paths, trailing separators already removed, are the same text as this
// system compares names: exactly on Linux, ignoring ASCII case on Windows.
bool same_folder_text(std::string_view a, std::string_view b);

}  // namespace pelsor::platform
