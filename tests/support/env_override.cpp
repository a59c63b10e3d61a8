#include "support/env_override.h"

#include <filesystem>

#include "platform/env.h"
#include "support/temp_home.h"

namespace pelsor::test {

void EnvOverride::save(const std::string& name) { saved_.emplace_back(name, platform::env_var(name)); }

void EnvOverride::set(const std::string& name, const std::string& value) {
  save(name);
  platform::set_env_var(name, value);
}

void EnvOverride::unset(const std::string& name) {
  save(name);
  platform::set_env_var(name, std::nullopt);
}

EnvOverride::~EnvOverride() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) platform::set_env_var(it->first, it->second);
}

TempRuntime::TempRuntime() : path_(make_temp_dir("pelsor-runtime").string()) { env_.set("XDG_RUNTIME_DIR", path_); }

TempRuntime::~TempRuntime() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace pelsor::test
