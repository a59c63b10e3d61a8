// The background services' activity logs: short time-stamped lines in <home>/.pelsor/<name>,
// one file per service (tunnel.log, deskrun.log, hwpguard.log), readable with any text editor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pelsor {

// The activity logs, each the file of one service.
enum class ActivityFile : std::uint8_t { tunnel, deskrun, hwpguard, isolate };

// "tunnel.log", "deskrun.log", "hwpguard.log", "isolate.log": the one place the names are spelled.
std::string_view activity_file_name(ActivityFile file);

struct ActivityLog {
  // tunnel.log is deleted before an append once it has grown past this many bytes.
  static constexpr std::uintmax_t kTunnelLogLimit = 1'000'000;

  // Appends "<local %Y-%m-%d %H:%M:%S> <message>\n" to the service's file in <home>/.pelsor in one write.
  // Takes no lock and never fails: when the folder is missing (it is never created) or the file
  // cannot be written, the line is lost.
  static void append(ActivityFile file, std::string_view message);

  // The last `count` lines of the file holding something other than white space, oldest first,
  // unchanged but with invalid UTF-8 replaced by U+FFFD. An unreadable file gives no lines.
  // Reads backwards from the end, so the cost follows the lines returned, not the file's size.
  static std::vector<std::string> tail(const std::filesystem::path& path, std::size_t count);

  // tail of the service's log in the data folder.
  static std::vector<std::string> tail(const std::filesystem::path& data_dir, ActivityFile file, std::size_t count);

  // The folder every log is written to: <home>/.pelsor, also in a run whose data folder is the
  // legacy one.
  static std::filesystem::path folder();
};

}  // namespace pelsor
