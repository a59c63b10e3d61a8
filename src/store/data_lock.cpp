#include "store/data_lock.h"

#include "store/text_file.h"

namespace pelsor {

std::expected<DataFolderLock, std::string> DataFolderLock::take(const std::filesystem::path& data_dir) {
  const auto path = data_dir / kDataLockName;
  if (auto folder = make_parent_folder(path); !folder) return std::unexpected(folder.error());
  auto lock = platform::lock_file(path);
  if (!lock) return std::unexpected("잠금 실패: " + lock.error().text);
  return DataFolderLock(std::move(*lock));
}

}  // namespace pelsor
