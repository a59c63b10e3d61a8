// What the holder script, run on the tunnel's server, says about the listener of the remote port:
// who holds it, and which of this PC's sessions it ended. Only lines the script can print are
// taken; anything else (a login banner, a shell profile's output) makes the whole reply an error.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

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

// Reads the script's standard output; an error for output it cannot come from.
[[nodiscard]] std::expected<HolderReply, std::string> parse_holder_reply(std::string_view text);

// Whether a holder is an OpenSSH per-session process by its name (sshd, or sshd-session since 9.8).
bool is_sshd_name(std::string_view name);

// "sshd pid 1234": how the log and the error name a holder.
std::string holder_text(const ForwardHolder& holder);

// What the script found, for the log: nothing, a hidden process, or the holder with its account
// and age ("sshd pid 1234, 사용자 1001 (접속 계정 1001), 12초 전 시작").
std::string holder_description(const HolderReply& reply);

}  // namespace pelsor
