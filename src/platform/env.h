// The environment of this process.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelsor::platform {

// The variable's value; a variable that is set counts even when its value is empty.
std::optional<std::string> env_var(const std::string& name);

// Sets the variable (nothing: removes it) for this process and the programs it starts.
void set_env_var(const std::string& name, const std::optional<std::string>& value);

// The program's arguments in UTF-8, without the program's own name: argv where arguments are
// bytes; on Windows the wide command line, since argv there is in the ANSI code page and loses
// every character outside it.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace pelsor::platform
