// The server sessions that this PC's tunnel has proven its own, kept in the data folder between
// runs.
//
// The tunnel's ssh runs a short remote command that prints one line naming the sshd session it
// runs in (see tunnel_session_command); that line travels over the tunnel's own connection, so the
// session it names can be no one else's. Such sessions are the only server processes the
// takeover may ever end. The data folder may be shared by several PCs (a home folder on a network
// drive): each PC keeps its own file, named by its machine id, and a record carrying another
// machine's id is never read as ours.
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

// One sshd session of the tunnel host that a tunnel connection of this PC ran in.
struct OwnSession {
  std::uint32_t pid = 0;
  std::uint64_t start = 0;  // its start time in clock ticks since the server's boot
  std::string boot;         // the server's boot id, without which pid and start mean nothing
  std::uint32_t uid = 0;
  std::string name;  // sshd, or sshd-session since OpenSSH 9.8
  bool operator==(const OwnSession&) const = default;
};

// What the remote command of the tunnel's ssh said about its session.
struct SessionLine {
  // Nothing when the server could not name it (no /proc, no boot id).
  std::optional<OwnSession> session;
  bool operator==(const SessionLine&) const = default;
};

// The most sessions a record keeps: the newest ones, as older ones have ended long ago.
inline constexpr std::size_t kRecordedSessions = 8;

struct SessionRecord {
  std::string machine;
  std::string host;
  std::string user;
  std::uint16_t port = 0;
  std::uint16_t remote_port = 0;
  std::vector<OwnSession> sessions;  // oldest first
  bool operator==(const SessionRecord&) const = default;
};

// "pelsor-session <pid> <start> <boot id> <uid> <name>" or "pelsor-session none"; nothing for a
// line that is not one of those (a login banner, a shell profile's output). Only a boot id made of
// hexadecimal digits and dashes is taken, since it is handed back to the server's shell later.
std::optional<SessionLine> parse_session_line(std::string_view line);

// Process names as a log shows them: control characters dropped.
std::string printable_name(std::string_view name);

// The record file of this machine; nothing when the machine has no usable id.
std::optional<std::filesystem::path> session_record_path(std::string_view machine);

// The record of this machine for this tunnel; an empty one (no sessions) when there is none, it is
// another tunnel's or another machine's, or it cannot be read.
SessionRecord load_session_record(const TunnelConfig& config, std::string_view machine);

// Writes the record safely (a temporary file renamed over the old one).
[[nodiscard]] std::expected<void, std::string> save_session_record(const SessionRecord& record);

// Adds a session (keeping the newest kRecordedSessions) or removes one, and saves the record.
[[nodiscard]] std::expected<void, std::string> record_own_session(const TunnelConfig& config, std::string_view machine,
                                                                  const OwnSession& session);
[[nodiscard]] std::expected<void, std::string> forget_own_session(const TunnelConfig& config, std::string_view machine,
                                                                  const OwnSession& session);

}  // namespace pelsor
