// The desktop run pipe's two process-wide values, read by the automation status.
#pragma once

#include <atomic>
#include <cstdint>

namespace pelsor {

struct DeskStatus {
  // True while the pipe is set up and waiting for clients; false after a failed set-up.
  std::atomic<bool> ready{false};
  // Scripts started since the program started.
  std::atomic<std::uint64_t> runs{0};
};

// The one instance the manager's pipe thread writes.
DeskStatus& desk_status();

}  // namespace pelsor
