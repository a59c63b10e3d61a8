// An exclusive lock on a file that ends with its holder: closing it, or the process ending,
// releases it, so a crashed holder never leaves a stale lock behind.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace pelsor::platform {

class FileLock {
 public:
  // The open file that holds the lock, in the operating system's own form.
  using Handle = std::intptr_t;

  explicit FileLock(Handle handle) : handle_(handle) {}
  ~FileLock();
  FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  static constexpr Handle kNone = -1;
  Handle handle_;
};

// Creates the file when needed (mode 0600) and takes the lock without waiting. Nothing when
// someone else holds it, also another opening in this process. The error is the OS error text.
[[nodiscard]] std::expected<std::optional<FileLock>, std::string> try_lock_file(const std::filesystem::path& path);

// The same, but waits for as long as someone else holds the lock. Another opening in this
// process counts as someone else, so a thread must not take it twice.
[[nodiscard]] std::expected<FileLock, std::string> lock_file(const std::filesystem::path& path);

}  // namespace pelsor::platform
