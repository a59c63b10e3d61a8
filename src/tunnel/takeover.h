// Taking back a forward that the tunnel host still holds for a dead connection of this PC.
//
// When the path to the server dies silently (a dropped Wi-Fi, a NAT that forgot the connection),
// ssh gives up after its keep-alive probes, but the server keeps the old session and its
// listener until its own TCP keep-alive ends it, hours later; every new ssh is then refused the
// forward. Right after a tunnel is up, read_forward_holder learns which server process holds the
// listener, and the supervisor keeps that as this PC's record. When a later ssh is refused the
// forward, take_back_forward ends the holder on the server, but only when it is that recorded
// process: an sshd of the same account with the same pid and start time. Anything else, such as
// another PC's tunnel to the same port, is left alone.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  // The process the script ended: the recorded one, as `holder` or among `sessions`.
  std::optional<std::uint32_t> ended;
};

// This PC's own forward on the server, kept in the data folder between runs.
struct HolderRecord {
  std::string host;
  std::string user;
  std::uint16_t port = 0;
  std::uint16_t remote_port = 0;
  std::uint32_t pid = 0;
  std::uint64_t start = 0;
  std::string name;
  std::uint32_t uid = 0;
  bool operator==(const HolderRecord&) const = default;
};

// The POSIX sh script that finds the holder of 127.0.0.1:$1 and ends it when it is an sshd session
// of the script's own account whose pid is $2 and whose start time is $3. Its text is fixed: every
// value reaches it as one of those three integers.
std::string_view holder_script();

// The ssh arguments that run the script: the tunnel's login options without any forward.
std::vector<std::string> holder_ssh_args(const TunnelConfig& config, const TunnelKeepAlive& keep_alive,
                                         std::uint32_t pid, std::uint64_t start);

// Reads the script's standard output; an error for output it cannot come from.
[[nodiscard]] std::expected<HolderReply, std::string> parse_holder_reply(std::string_view text);

// Runs the script on the tunnel host (ended after a minute at the latest). The error says why
// ssh failed, in the words of the tunnel's other messages.
[[nodiscard]] std::expected<HolderReply, std::string> run_holder_script(const TunnelConfig& config,
                                                                        const TunnelKeepAlive& keep_alive,
                                                                        std::uint32_t pid, std::uint64_t start);

// Whether an ssh exit message says that the server refused this tunnel's own forward.
bool is_own_forward_refused(std::string_view message, std::uint16_t remote_port);

// The holder an ssh that has run `running_seconds` must be served by: an sshd of our own account
// that started after that ssh did. Anything else is not ours to record.
bool may_be_own_session(const ForwardHolder& holder, std::uint64_t running_seconds);

// The server process that holds the forward of an ssh that has run `running_seconds`: the holder
// when it is such a session, or the one such session among the listed ones. Nothing when that is
// not certain, for example when another session of the account began in the same seconds.
std::optional<ForwardHolder> own_session(const HolderReply& reply, std::uint64_t running_seconds);

// Whether a holder is an OpenSSH per-session process by its name (sshd, or sshd-session since 9.8).
bool is_sshd_name(std::string_view name);

// The file of the record, in the data folder.
std::filesystem::path holder_record_path();

// The record for this configuration; nothing when there is none, it is for another tunnel, or it
// cannot be read.
std::optional<HolderRecord> load_holder_record(const TunnelConfig& config);

// Writes the record safely (a temporary file renamed over the old one).
[[nodiscard]] std::expected<void, std::string> save_holder_record(const HolderRecord& record);

// "sshd pid 1234": how the log and the error name a holder.
std::string holder_text(const ForwardHolder& holder);

// What the script found, for the log: nothing, a hidden process, or the holder with its account
// and age ("sshd pid 1234, 사용자 1001 (접속 계정 1001), 12초 전 시작").
std::string holder_description(const HolderReply& reply);

}  // namespace pelsor
