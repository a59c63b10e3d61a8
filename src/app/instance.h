// The single-instance rule where the session bus cannot decide it: a lock file in the user's
// private runtime folder.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/file_lock.h"

namespace pelsor {

inline constexpr const char* kInstanceLockName = "pelsor-manager.lock";

struct InstanceClaim {
  bool first = true;
  std::optional<platform::FileLock> lock;  // held for the whole run by the first instance
};

// The first instance takes the lock; a second finds it held. When the lock cannot be taken at all
// (no runtime folder, a file system without locks) the program runs as the first instance.
InstanceClaim claim_instance(const std::optional<std::filesystem::path>& runtime_dir);

}  // namespace pelsor
