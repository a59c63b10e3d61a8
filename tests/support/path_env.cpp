#include "support/path_env.h"

#include "support/temp_home.h"

namespace pelsor::test {

OnlyFolderOnPath::OnlyFolderOnPath() : folder_(make_temp_dir("pelsor-path")) { env_.set("PATH", folder_.string()); }

OnlyFolderOnPath::~OnlyFolderOnPath() {
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

void write_program(const std::filesystem::path& path, const std::string& script) {
  write_text(path, script);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

}  // namespace pelsor::test
