/*
 * Loads and saves manager.toml without losing keys it does not know or settings another process
 * has written. The parsed table travels along in raw_table, and a write lays the known keys over
 * it. A change runs under one DataFolderLock: behavior_for_change picks the starting settings, the
 * caller edits them, and write_behavior_file stores them. The file identity recorded at each read
 * or write tells the next change whether the file is still the one these settings came from.
 */
#include "store/behavior_file.h"

#include "store/activity_log.h"
#include "store/text_file.h"
#include "store/toml_text.h"

namespace pelsor {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeader = "# Pelsor 설정 프로그램의 동작 설정 (manager.toml)\n";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The type must match exactly: the string "true" or the number 1 gives the fallback.
bool boolean_or(const toml::table& table, std::string_view key, bool fallback) {
  const auto* value = table.get_as<bool>(key);
  return value ? value->get() : fallback;
}

std::uint16_t port_or(const toml::table& table, std::string_view key, std::uint16_t fallback) {
  const auto* value = table.get_as<std::int64_t>(key);
  // The range is tested before the narrowing cast, which would otherwise turn 65558 into 22.
  if (!value || value->get() < 1 || value->get() > 65535) return fallback;
  return static_cast<std::uint16_t>(value->get());
}

// Why the file could not be used, or its table.
std::expected<toml::table, std::string> read_table(const fs::path& path) {
  auto text = read_utf8_file(path);
  if (!text) return std::unexpected("읽기 실패: " + text.error());
  // Only a view into `text`, so `text` has to stay alive until parsing is done.
  std::string_view rest = *text;
  // Editors may leave one or more byte-order marks in front.
  while (rest.starts_with(kByteOrderMark)) rest.remove_prefix(kByteOrderMark.size());
  auto table = parse_toml(rest);
  if (!table) return std::unexpected("TOML 해석 실패: " + table.error());
  return std::move(*table);
}

}  // namespace

fs::path behavior_path(const fs::path& data_dir) { return data_dir / "manager.toml"; }

BehaviorSettings behavior_from_table(const toml::table& table) {
  BehaviorSettings settings;
  settings.stealth_mode = boolean_or(table, "stealth_mode", false);
  settings.autostart = boolean_or(table, "autostart", false);
  settings.tunnel_enabled = boolean_or(table, "tunnel_enabled", false);
  // Only an explicit false switches the guard off.
  settings.hwp_guard = boolean_or(table, "hwp_guard", true);
  settings.tunnel_notify = boolean_or(table, "tunnel_notify", true);
  // A missing or non-string value leaves tunnel_via empty.
  if (const auto* via = table.get_as<std::string>("tunnel_via")) settings.tunnel_via = via->get();
  settings.tunnel_remote_port = port_or(table, "tunnel_remote_port", kDefaultTunnelRemotePort);
  settings.tunnel_local_port = port_or(table, "tunnel_local_port", kDefaultTunnelLocalPort);
  settings.raw_table = table;
  return settings;
}

LoadedBehavior load_behavior(const fs::path& data_dir) {
  const fs::path path = behavior_path(data_dir);
  std::error_code ec;
  // When the check itself fails, `ec` is set and the code goes on to read, so the problem is
  // reported instead of passing for a first run.
  if (!fs::exists(path, ec) && !ec) return {};  // first run
  // Taken before the read: a write in between then only causes one more read later.
  auto identity = platform::file_identity(path);
  auto table = read_table(path);
  if (!table) {
    ActivityLog::append(ActivityFile::tunnel, "manager.toml 을 읽지 못했다: " + table.error());
    // The identity stays empty here, so a later behavior_for_change sees a difference and reads
    // the file again; if it has been repaired by then, its contents are used.
    return {BehaviorSettings{}, "manager.toml 을 읽지 못했습니다: " + table.error()};
  }
  LoadedBehavior loaded{behavior_from_table(*table), std::nullopt};
  loaded.settings.file_identity = identity;
  return loaded;
}

// The unnamed lock parameter only makes the caller prove that it holds the lock.
BehaviorSettings behavior_for_change(const DataFolderLock&, const fs::path& data_dir, const BehaviorSettings& current) {
  const fs::path path = behavior_path(data_dir);
  auto identity = platform::file_identity(path);
  // Without an identity there is no file to compare with, so the settings in memory stand and the
  // following write creates the file again.
  if (identity == current.file_identity || !identity) return current;
  auto table = read_table(path);
  if (!table) return current;
  BehaviorSettings settings = behavior_from_table(*table);
  settings.file_identity = identity;
  return settings;
}

toml::table behavior_table(const BehaviorSettings& settings) {
  // Starting from the raw table keeps unknown keys: with x = 1 and stealth_mode = "yes" in it, x
  // stays and stealth_mode becomes a proper boolean.
  toml::table table = settings.raw_table;
  table.insert_or_assign("stealth_mode", settings.stealth_mode);
  table.insert_or_assign("autostart", settings.autostart);
  table.insert_or_assign("tunnel_enabled", settings.tunnel_enabled);
  table.insert_or_assign("hwp_guard", settings.hwp_guard);
  table.insert_or_assign("tunnel_notify", settings.tunnel_notify);
  table.insert_or_assign("tunnel_via", settings.tunnel_via);
  // Widened to the 64-bit integer type that port_or asks for when reading.
  table.insert_or_assign("tunnel_remote_port", static_cast<std::int64_t>(settings.tunnel_remote_port));
  table.insert_or_assign("tunnel_local_port", static_cast<std::int64_t>(settings.tunnel_local_port));
  return table;
}

std::expected<std::string, std::string> render_behavior_file(const BehaviorSettings& settings) {
  auto text = format_toml(behavior_table(settings));
  if (!text) return std::unexpected("TOML 쓰기 실패: " + text.error());
  // Parsing drops comments, so the header is put back at each write and never piles up.
  return std::string(kHeader) + *text;
}

std::expected<void, std::string> write_behavior_file(const DataFolderLock& lock, const fs::path& data_dir,
                                                     BehaviorSettings& settings) {
  // Rendered before anything on disk is touched, so a formatting error leaves the old file in
  // place.
  auto content = render_behavior_file(settings);
  if (!content) return std::unexpected(content.error());
  const fs::path path = behavior_path(data_dir);
  if (auto folder = make_parent_folder(path); !folder) return folder;
  if (auto written = replace_settings_file(lock, path, *content); !written) return written;
  // Updated only after the file was replaced; after a failed write the settings keep their earlier
  // table and identity. Without the new identity, the next change would take this write for
  // another process's and read the file again.
  settings.raw_table = behavior_table(settings);
  settings.file_identity = platform::file_identity(path);
  return {};
}

}  // namespace pelsor
