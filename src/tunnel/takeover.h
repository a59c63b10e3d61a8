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

#include "tunnel/session_record.h"
#include "tunnel/tunnel.h"

namespace pelsor {

// The server process that listens on the remote port, as the holder script saw it.
struct ForwardHolder {
  std::uint32_t pid = 0;
  std::uint64_t start = 0;  // its start time in clock ticks since the server's boot
  std::uint32_t uid = 0;
  std::uint32_t own_uid = 0;  // the account the script ran as
  std::uint64_t age_seconds = 0;
  std::string name;
  bool operator==(const ForwardHolder&) const = default;
};

// What the holder script found.
struct HolderReply {
  enum class Kind : std::uint8_t {
    free,         // nothing listens on the port
    holder,       // `holder` listens
    sessions,     // a process of this account listens that it cannot see: one of `sessions`
    hidden,       // a process of another account (`listener_uid`) listens
    unsupported,  // the server has no /proc/net/tcp
  };
  Kind kind = Kind::free;
  ForwardHolder holder;
  // The account's sshd session processes, when the listener is one of them but cannot be seen.
  std::vector<ForwardHolder> sessions;
  std::uint32_t listener_uid = 0;
  // The processes the script ended: recorded ones, as `holder` or among `sessions`.
  std::vector<std::uint32_t> ended;
};

// The POSIX sh script that finds the holder of 127.0.0.1:$1 and ends it when it is an sshd session
// of the script's own account that is among the recorded ones: every argument after the port is
// one "<pid>:<start time>:<boot id>". Its text is fixed: every value reaches it as an integer or
// as a boot id checked to be hexadecimal digits and dashes.
std::string_view holder_script();

// The most output the holder script's ssh may give; past it ssh is ended and the reply refused.
inline constexpr std::size_t kHolderOutputLimit = 64 * 1024;

// The ssh arguments that run the script for the sessions this PC has recorded (none: only read
// who holds the port): the tunnel's login options without any forward.
std::vector<std::string> holder_ssh_args(const TunnelConfig& config, const TunnelKeepAlive& keep_alive,
                                         const std::vector<OwnSession>& recorded);

// Reads the script's standard output; an error for output it cannot come from.
[[nodiscard]] std::expected<HolderReply, std::string> parse_holder_reply(std::string_view text);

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

// Whether a holder is an OpenSSH per-session process by its name (sshd, or sshd-session since 9.8).
bool is_sshd_name(std::string_view name);

// "sshd pid 1234": how the log and the error name a holder.
std::string holder_text(const ForwardHolder& holder);

// What the script found, for the log: nothing, a hidden process, or the holder with its account
// and age ("sshd pid 1234, 사용자 1001 (접속 계정 1001), 12초 전 시작").
std::string holder_description(const HolderReply& reply);

}  // namespace pelsor
