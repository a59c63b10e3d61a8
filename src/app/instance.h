// The single-instance rule of this user: a lock file in the user's private runtime folder, held by
// the window program and by the headless service alike, so the two exclude each other; and the
// window program's socket beside it, through which a later start shows the first one's window
// where the session bus cannot hand the start over.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/file_lock.h"

namespace pelsor {

inline constexpr const char* kInstanceLockName = "pelsor-manager.lock";
inline constexpr const char* kInstanceSocketName = "pelsor-manager.show";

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

// Serves the first window program's socket in the runtime folder until the thread is destroyed:
// each later start that asks gets `show` called (on the connection's own thread) and is answered
// once it has been. `log` receives a line for a refused peer or a socket that could not be made.
[[nodiscard]] std::jthread serve_show_requests(const std::filesystem::path& runtime_dir, std::function<void()> show,
                                               std::function<void(const std::string&)> log);

// Asks the first window program to show its window; true when it answered that it will. False
// when none serves the socket (it is still starting, or the holder has no window) or it did not
// answer within a few seconds.
bool ask_first_to_show(const std::filesystem::path& runtime_dir);

}  // namespace pelsor
