#include "platform/env.h"

#include <cstdlib>

namespace pelsor::platform {

std::optional<std::string> env_var(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace pelsor::platform
