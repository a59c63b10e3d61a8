// Environment lookup.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelsor::platform {

// The variable's value; a variable that is set counts even when its value is empty.
std::optional<std::string> env_var(const std::string& name);

}  // namespace pelsor::platform
