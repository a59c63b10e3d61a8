#include "support/temp_home.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/env.h"
#include "support/wine.h"
#include "util/path.h"

namespace pelsor::test {

namespace fs = std::filesystem;

namespace {

const char* const kVariables[] = {"HOME",          "USERPROFILE",     "LOCALAPPDATA",
                                  "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"};

#ifdef _WIN32
constexpr const char* kHomeVariable = "USERPROFILE";
#else
constexpr const char* kHomeVariable = "HOME";
#endif

}  // namespace

fs::path make_temp_dir(const std::string& prefix) {
  static std::mt19937_64 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = fs::temp_directory_path() / (prefix + "-" + std::to_string(rng() % 1'000'000'000));
    std::error_code ec;
    if (!fs::create_directory(candidate, ec)) continue;
    fs::permissions(candidate, fs::perms::owner_all, ec);  // private, as the system's own temporary folders
    return candidate;
  }
  throw std::runtime_error("no temporary folder could be made");
}

TempHome::TempHome() : path_(make_temp_dir("pelsor-home")) {
  for (const char* name : kVariables) {
    saved_[name] = platform::env_var(name);
    platform::set_env_var(name, std::nullopt);
  }
  const std::string home = path_to_utf8(path_);
  platform::set_env_var(kHomeVariable, home);
  if (running_under_wine()) saved_wine_profile_ = set_wine_profile(home);
}

TempHome::~TempHome() {
  for (const auto& [name, value] : saved_) platform::set_env_var(name, value);
  if (saved_wine_profile_) set_wine_profile(*saved_wine_profile_);
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace pelsor::test
