// host.install_key: registers our own key pair on an SSH host with one password login, and
// records the key as the host's identity_file.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "command/app_state.h"
#include "command/envelope.h"

namespace pelsor {

// The remote command that appends the key to the login's authorized keys unless it is there.
// key_text must already have passed the key check (starts with "ssh-", holds no quote).
std::string key_install_remote_command(const HostEntry& entry, std::string_view key_text);

// host.install_key with prompt_program as the program ssh runs for the password (our own program
// file, or the error met while finding it).
[[nodiscard]] CommandResult install_key(AppState& state, const json& args,
                                        const std::expected<std::filesystem::path, std::string>& prompt_program);

// host.install_key as the command table runs it: the running program answers the prompt.
[[nodiscard]] CommandResult host_install_key(AppState& state, const json& args);

}  // namespace pelsor
