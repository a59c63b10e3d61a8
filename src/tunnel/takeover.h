// Taking back a forward that the tunnel host still holds for a dead connection of this PC.
//
// When the path to the server dies silently (a dropped Wi-Fi, a NAT that forgot the connection),
// ssh gives up after its keep-alive probes, but the server keeps the old session and its
// listener until its own TCP keep-alive ends it, hours later; every new ssh is then refused the
// forward. Each tunnel connection names its own server session over that very connection (see
// session_record.h). When a later ssh is refused the forward, take_back_forward runs the holder
// script, which ends a server process only when it is one of those recorded sessions: the same
// pid, start time and boot of the server, an sshd of the same account. Anything else, such as
// another PC's tunnel to the same port, is left alone.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tunnel/holder_reply.h"
#include "tunnel/session_record.h"
#include "tunnel/tunnel.h"

namespace pelsor {

// The POSIX sh script that finds the holder of 127.0.0.1:$1 and ends it when it is an sshd session
// of the script's own account that is among the recorded ones: every argument after the port is
// one "<pid>:<start time>:<boot id>". Its text is fixed: every value reaches it as an integer or
// as a boot id checked to be hexadecimal digits and dashes.
std::string_view holder_script();

// The most output the holder script's ssh may give; past it ssh is ended and the reply refused.
inline constexpr std::size_t kHolderOutputLimit = std::size_t{64} * 1024;

// The ssh arguments that run the script for the sessions this PC has recorded (none: only read
// who holds the port): the tunnel's login options without any forward.
std::vector<std::string> holder_ssh_args(const TunnelConfig& config, const TunnelKeepAlive& keep_alive,
                                         const std::vector<OwnSession>& recorded);

// Runs the script on the tunnel host (ended after a minute at the latest). The error says why
// ssh failed, in the words of the tunnel's other messages.
[[nodiscard]] std::expected<HolderReply, std::string> run_holder_script(const TunnelConfig& config,
                                                                        const TunnelKeepAlive& keep_alive,
                                                                        const std::vector<OwnSession>& recorded);

// The remote command of the tunnel's ssh: prints the session's line, then waits for the end of the
// connection.
std::string tunnel_session_command();

// Whether an ssh exit message says that the server refused this tunnel's own forward.
bool is_own_forward_refused(std::string_view message, std::uint16_t remote_port);

}  // namespace pelsor
