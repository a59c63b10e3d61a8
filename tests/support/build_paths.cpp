#include "support/build_paths.h"

namespace pelsor::test {

const std::string& cmd_path() {
  static const std::string path = PELSOR_CMD_PATH;
  return path;
}

std::filesystem::path source_dir() { return PELSOR_SOURCE_DIR; }

std::filesystem::path bin_dir() { return PELSOR_BIN_DIR; }

std::filesystem::path page_file() { return PELSOR_PAGE_FILE; }

}  // namespace pelsor::test
