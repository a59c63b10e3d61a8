// The environment of this process.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelsor::platform {

// The variable's value; a variable that is set counts even when its value is empty.
std::optional<std::string> env_var(const std::string& name);

// Sets the variable (nothing: removes it) for this process and the programs it starts.
void set_env_var(const std::string& name, const std::optional<std::string>& value);

}  // namespace pelsor::platform
