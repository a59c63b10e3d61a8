// The OpenSSH client command lines built from one host entry, and the quoting of values placed
// inside remote commands. Building never fails; the client reports bad values itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/hosts_file.h"

namespace pelsor {

// kind "ssh" and shell "powershell".
bool is_powershell_host(const HostEntry& entry);

// "SSH 호스트 이름과 사용자를 먼저 적는다." for an SSH host without host or user; nothing otherwise.
std::optional<std::string> check_ssh_target(const HostEntry& entry);

// user@host
std::string ssh_destination(const HostEntry& entry);

// How the jump host's settings stand in a ProxyCommand. `shell`: each one quoted for the POSIX
// shell that runs the command. `exact`: as written (a key path in double quotes when it holds a
// space), for a client that starts the command without a shell.
enum class ProxyQuoting : std::uint8_t { shell, exact };

// The command that carries a connection through the jump host: ssh with -W %h:%p.
std::string proxy_command(const HostEntry& jump, ProxyQuoting quoting);

// HostKeyAlias from the host's extra key host_key_alias, and a ProxyCommand through the resolved
// jump host (one level only), quoted as this system's ssh client needs it.
std::vector<std::string> ssh_route_options(const HostEntry& entry);

// The options every non-interactive connection uses, ending with the destination.
std::vector<std::string> ssh_base_args(const HostEntry& entry, bool accept_new);

// The arguments of the one password login that registers our key, before the remote command:
// no key, one password attempt, host keys accepted when new.
std::vector<std::string> ssh_password_login_args(const HostEntry& entry);

// 'text' for a POSIX shell.
std::string posix_quote(std::string_view text);

// The text for use inside '...' in PowerShell.
std::string powershell_quote(std::string_view text);

// The remote command that has Windows PowerShell run the script (UTF-16LE, Base64).
std::string powershell_encoded(std::string_view script);

// Our own key pair: <home>/.ssh/id_ed25519_pelsor and the .pub beside it.
std::filesystem::path key_path();
std::filesystem::path public_key_path();

// ssh-keygen's arguments for a new key pair at key_path(): ed25519, no passphrase, comment pelsor.
std::vector<std::string> keygen_args();

}  // namespace pelsor
