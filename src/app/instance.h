// The single-instance rule of this user: a lock file in the user's private runtime folder, held by
// the window program and by the headless service alike, so the two exclude each other.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_lock.h"

namespace pelsor {

inline constexpr const char* kInstanceLockName = "pelsor-manager.lock";

enum class InstanceKind : std::uint8_t { window, headless };

// Who holds the lock, as its file says.
struct InstanceHolder {
  InstanceKind kind = InstanceKind::window;
  std::uint32_t pid = 0;
};

struct InstanceClaim {
  bool first = true;
  std::optional<platform::FileLock> lock;  // held for the whole run by the first instance
  std::optional<InstanceHolder> holder;    // when not first, and the file says who holds it
};

// The first instance takes the lock and writes its kind and process id into the file; a second
// finds it held and reads who holds it. When the lock cannot be taken at all (no runtime folder,
// a file system without locks) the program runs as the first instance.
InstanceClaim claim_instance(const std::optional<std::filesystem::path>& runtime_dir,
                             InstanceKind kind = InstanceKind::window);

// The holder from the lock file's text ("window 42" or "headless 42"); nothing for other text.
std::optional<InstanceHolder> parse_instance_holder(std::string_view file_text);

// The holder as the user is told: "설정 창 (pid 42)", "백그라운드 서비스 (pid 42)", or "알 수 없음".
std::string instance_holder_text(const std::optional<InstanceHolder>& holder);

}  // namespace pelsor
