// The data folder's lock. Every process that changes hosts.toml or manager.toml holds it from
// the read its change starts with to the rename that ends it, so two writers (the manager and
// pelsor-cmd, or two pelsor-cmd) never work on the same old version and lose each other's change.
// Readers that only show the files need none. The writers of both files take it as a parameter,
// so a write without it does not compile.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "platform/file_lock.h"

namespace pelsor {

// The lock file's name in the data folder.
inline constexpr std::string_view kDataLockName = "settings.lock";

class DataFolderLock {
 public:
  // Creates the folder when needed and waits for the lock. The error is the user's message.
  [[nodiscard]] static std::expected<DataFolderLock, std::string> take(const std::filesystem::path& data_dir);

 private:
  explicit DataFolderLock(platform::FileLock lock) : lock_(std::move(lock)) {}
  platform::FileLock lock_;
};

}  // namespace pelsor
