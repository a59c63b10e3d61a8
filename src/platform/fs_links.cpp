#include "platform/fs.h"

namespace pelsor::platform {

namespace fs = std::filesystem;

std::expected<fs::path, OsError> final_target(const fs::path& path) {
  fs::path target = path;
  std::error_code ec;
  for (int hops = 0; hops < 40 && fs::is_symlink(target, ec); ++hops) {
    fs::path next = fs::read_symlink(target, ec);
    if (ec) return std::unexpected(os_error(ec));
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return target;
}

}  // namespace pelsor::platform
