#include "support/path_env.h"

#include <cstdlib>

#include "support/temp_home.h"

namespace pelsor::test {

OnlyFolderOnPath::OnlyFolderOnPath() : folder_(make_temp_dir("pelsor-path")) {
  const char* path = std::getenv("PATH");
  saved_ = path ? path : "";
  ::setenv("PATH", folder_.c_str(), 1);
}

OnlyFolderOnPath::~OnlyFolderOnPath() {
  ::setenv("PATH", saved_.c_str(), 1);
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

void write_program(const std::filesystem::path& path, const std::string& script) {
  write_text(path, script);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

}  // namespace pelsor::test
