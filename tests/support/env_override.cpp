#include "support/env_override.h"

#include <cstdlib>
#include <filesystem>

#include "support/temp_home.h"

namespace pelsor::test {

void EnvOverride::save(const std::string& name) {
  const char* old = std::getenv(name.c_str());
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
}

void EnvOverride::set(const std::string& name, const std::string& value) {
  save(name);
  setenv(name.c_str(), value.c_str(), 1);
}

void EnvOverride::unset(const std::string& name) {
  save(name);
  unsetenv(name.c_str());
}

EnvOverride::~EnvOverride() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second)
      setenv(it->first.c_str(), it->second->c_str(), 1);
    else
      unsetenv(it->first.c_str());
  }
}

TempRuntime::TempRuntime() : path_(make_temp_dir("pelsor-runtime").string()) {
  env_.set("XDG_RUNTIME_DIR", path_);
}

TempRuntime::~TempRuntime() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace pelsor::test
