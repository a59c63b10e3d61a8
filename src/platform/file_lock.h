// An exclusive lock on a file that ends with its holder: closing it, or the process ending,
// releases it, so a crashed holder never leaves a stale lock behind.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/error.h"

namespace pelsor::platform {

class FileLock {
 public:
  struct Native;  // the open file, as the system knows it
  explicit FileLock(std::unique_ptr<Native> native);
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;

 private:
  std::unique_ptr<Native> native_;
};

// Creates the file when needed (readable by us only) and takes the lock without waiting. Nothing
// when someone else holds it, also another opening in this process.
[[nodiscard]] std::expected<std::optional<FileLock>, OsError> try_lock_file(const std::filesystem::path& path);

// The same, but waits for as long as someone else holds the lock. Another opening in this
// process counts as someone else, so a thread must not take it twice.
[[nodiscard]] std::expected<FileLock, OsError> lock_file(const std::filesystem::path& path);

}  // namespace pelsor::platform
