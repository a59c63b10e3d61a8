// File-system operations the portable code needs beyond std::filesystem.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace pelsor::platform {

// Last-modification time in nanoseconds since the epoch; nothing when it cannot be read.
using FileTime = std::int64_t;
std::optional<FileTime> file_mtime(const std::filesystem::path& path);

// What tells one version of a file from the next: a rewrite changes at least one of these even
// where the modification time is coarse (a replaced file is a new file with its own id).
struct FileIdentity {
  FileTime time = 0;
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t id = 0;
  bool operator==(const FileIdentity&) const = default;
};
// Nothing when the file cannot be examined (also when it does not exist).
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// Reads a whole file.
[[nodiscard]] std::expected<std::string, OsError> read_file(const std::filesystem::path& path);

// The file a chain of symbolic links leads to, followed link by link (the path itself when it is
// no link).
[[nodiscard]] std::expected<std::filesystem::path, OsError> final_target(const std::filesystem::path& path);

// How replace_file names its temporary file. `unique`: a fresh random name, so that writers who
// do not exclude each other never share one. `fixed`: "." + the target's name + ".tmp", for a
// writer that holds a lock over every writer of the target; a leftover of a writer that was
// killed is then simply replaced by the next write instead of staying behind.
enum class TempName : std::uint8_t { unique, fixed };

// Replaces the file's content crash-safely: a temporary file in the same folder is written,
// flushed, and renamed over the target (the target of a symbolic link, when the path is one),
// and the folder is flushed.
[[nodiscard]] std::expected<void, OsError> replace_file(const std::filesystem::path& path, std::string_view content,
                                                        TempName temp_name = TempName::unique);

// Makes `link` a link to the folder `target`, so that the old name keeps reaching the folder.
[[nodiscard]] std::expected<void, OsError> link_folder(const std::filesystem::path& link,
                                                       const std::filesystem::path& target);

// Reads the file from start to end in pieces of at most `block` bytes, handing each to `consume`,
// so that a large file is never held whole.
[[nodiscard]] std::expected<void, OsError> read_file_blocks(const std::filesystem::path& path, std::size_t block,
                                                            const std::function<void(std::string_view)>& consume);

// Appends the bytes to the file in one write call (O_APPEND, so that lines written by several
// threads or processes never interleave), creating the file but never its folder. Other
// processes may read, rename or delete the file meanwhile. False when nothing could be written.
bool append_to_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace pelsor::platform
