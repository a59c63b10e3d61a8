#include "app/instance.h"

namespace pelsor {

InstanceClaim claim_instance(const std::optional<std::filesystem::path>& runtime_dir) {
  if (!runtime_dir) return {};
  auto locked = platform::try_lock_file(*runtime_dir / kInstanceLockName);
  if (!locked) return {};
  if (!*locked) return {.first = false, .lock = std::nullopt};
  return {.first = true, .lock = std::move(*locked)};
}

}  // namespace pelsor
