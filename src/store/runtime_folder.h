// The folder of this user's sockets and instance lock.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/error.h"

namespace pelsor {

// The private runtime folder, made and checked. When it is the shared-/tmp fallback and that
// exists but belongs to someone else (another user can make it first and so keep our services
// down), the log is told so and "run" in the data folder is used instead, made with mode 0700.
[[nodiscard]] std::expected<std::filesystem::path, platform::OsError> prepare_socket_folder(
    const std::function<void(const std::string&)>& log);

// The same folder as a client looks for it, creating and changing nothing.
std::filesystem::path socket_folder();

}  // namespace pelsor
