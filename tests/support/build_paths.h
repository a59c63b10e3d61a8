// Where this build put its programs, and the checkout it was built from. Only build_paths.cpp is
// compiled with these paths, so every other test object is the same in each checkout and comes
// from the compiler cache in a fresh clone.
#pragma once

#include <filesystem>
#include <string>

namespace pelsor::test {

// pelsor-cmd of this build.
const std::string& cmd_path();
// The checkout's top folder (ui/, resources/).
std::filesystem::path source_dir();
// The folder the build puts its programs in.
std::filesystem::path bin_dir();
// The settings page as the build joined it from ui/src/: what the programs embed and serve.
std::filesystem::path page_file();

}  // namespace pelsor::test
