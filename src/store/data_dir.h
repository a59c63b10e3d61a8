// The per-user data folder (<home>/.pelsor) and the machine-local folder of the web view.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pelsor {

// USERPROFILE, else HOME, else "."; a variable that is set counts even when empty.
std::filesystem::path home_dir();

// $LOCALAPPDATA/Pelsor when set, else ${XDG_DATA_HOME:-<home>/.local/share}/pelsor. Not created here.
std::filesystem::path local_app_dir();

// ${XDG_CACHE_HOME:-<home>/.cache}/pelsor (a relative XDG_CACHE_HOME is ignored, as the base
// directory rules say): what can be thrown away, such as the web view's cache. Not created here.
std::filesystem::path local_cache_dir();

struct PreparedDataDir {
  std::filesystem::path dir;
  std::vector<std::string> notes;  // at most one
};

// Chooses the data folder once at start-up: uses .pelsor, moves a legacy .pelsory there (leaving
// a link behind), or creates .pelsor with a default hosts.toml. Never fails; problems become notes.
PreparedDataDir prepare_data_dir();

}  // namespace pelsor
