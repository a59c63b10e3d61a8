// Per-user places of the logged-on session: the private runtime folder and the temporary folder.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/error.h"

namespace pelsor::platform {

// The name of the account this process runs as, from the system's account database (not from the
// environment); nothing when the account has no entry there.
std::optional<std::string> account_name();

// A text that names this logon of the user and differs at the next one: the boot and
// $XDG_SESSION_ID on Linux, the logon's id from the process token on Windows. Empty when the system
// names none.
std::string login_session();

// $XDG_RUNTIME_DIR when set and not empty, else /tmp/pelsor-<uid>. Only the path; nothing is made.
std::filesystem::path runtime_dir();

// True when the session names its runtime folder ($XDG_RUNTIME_DIR), so runtime_dir is no fallback.
bool runtime_dir_from_session();

// Makes the folder (not its parents) readable only by us, or checks that an existing one is ours
// (its own entry, not a link) and takes group and other access away. EACCES when it is not ours.
[[nodiscard]] std::expected<void, OsError> prepare_private_folder(const std::filesystem::path& path);

// runtime_dir(), with the /tmp fallback created as a folder that only we may enter. A fallback
// that exists but is not our own folder is refused (another user could have planted it in the
// shared /tmp).
[[nodiscard]] std::expected<std::filesystem::path, OsError> prepare_runtime_dir();

// The folder where programs of this user write temporary files: $XDG_RUNTIME_DIR, else $TMPDIR,
// else /tmp (a variable set to the empty text counts as unset).
std::filesystem::path user_temp_dir();

// True when another process holds a lock on the file (a write lock could not be placed now).
// The file is opened for the test only and never created.
bool file_locked_by_other(const std::filesystem::path& path);

// True when the agent's desktop watcher runs in this session: on Linux it holds a lock on
// pelsor-deskguard.lock in the runtime folder, on Windows the mutex Local\PelsorDeskGuard.
bool desk_guard_running();
// True when the entry itself (a symbolic link is judged as the link) belongs to us.
bool owned_by_us(const std::filesystem::path& path);

// True when the entry itself (a symbolic link is judged as the link) belongs to us and neither
// group nor others may write it.
bool owned_privately(const std::filesystem::path& path);

}  // namespace pelsor::platform
