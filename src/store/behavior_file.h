// manager.toml: the manager's own behaviour (stealth mode, start with the desktop session, the
// reverse tunnel, the HWP dialog guard). Only the manager reads it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <toml++/toml.h>

#include "platform/fs.h"
#include "store/data_lock.h"

namespace pelsor {

// The tunnel's ports when manager.toml names none: the server-side port and this PC's ssh port.
inline constexpr std::uint16_t kDefaultTunnelRemotePort = 22022;
inline constexpr std::uint16_t kDefaultTunnelLocalPort = 22;

struct BehaviorSettings {
  std::string tunnel_via;
  // The whole file as last read or written, so that keys the manager does not know survive a write.
  toml::table raw_table;
  // The file's identity when it was last read or written; nothing while there was no file.
  std::optional<platform::FileIdentity> file_identity;
  std::uint16_t tunnel_remote_port = kDefaultTunnelRemotePort;
  std::uint16_t tunnel_local_port = kDefaultTunnelLocalPort;
  bool stealth_mode = false;
  bool autostart = false;
  bool tunnel_enabled = false;
  bool hwp_guard = true;
  bool tunnel_notify = true;  // a desktop notification when the tunnel has been down a minute, and when it is back
};

struct LoadedBehavior {
  BehaviorSettings settings;
  std::optional<std::string> note;  // the start-up note when the file could not be used
};

// The file's path in a data folder.
std::filesystem::path behavior_path(const std::filesystem::path& data_dir);

// The settings held by a parsed table; each missing or unusable key gives its default.
BehaviorSettings behavior_from_table(const toml::table& table);

// Reads manager.toml at start-up. A missing file gives the defaults silently; an unreadable
// or unparsable one gives the defaults, a line in tunnel.log and a note for the host screen.
LoadedBehavior load_behavior(const std::filesystem::path& data_dir);

// The table as written: the unknown keys of raw_table with every key of the settings set from them.
toml::table behavior_table(const BehaviorSettings& settings);

// The file's content as written: the header line, then every key of the settings and the unknown ones.
[[nodiscard]] std::expected<std::string, std::string> render_behavior_file(const BehaviorSettings& settings);

// The settings a change starts from, under the data folder's lock: `current`, unless another
// process wrote the file since `current` was read or written (its identity differs); then the
// file as it is now, so that the change does not write back that process's settings. A file that
// cannot be used now also gives `current`: the change then writes it whole again.
[[nodiscard]] BehaviorSettings behavior_for_change(const DataFolderLock& lock, const std::filesystem::path& data_dir,
                                                   const BehaviorSettings& current);

// Writes manager.toml crash-safely under the data folder's lock. On success the settings hold
// the written table and the new file's identity. The error is the user's message.
[[nodiscard]] std::expected<void, std::string> write_behavior_file(const DataFolderLock& lock,
                                                                   const std::filesystem::path& data_dir,
                                                                   BehaviorSettings& settings);

}  // namespace pelsor
