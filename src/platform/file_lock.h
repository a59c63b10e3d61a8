// An exclusive lock on a file that ends with its holder: closing it, or the process ending,
// releases it, so a crashed holder never leaves a stale lock behind.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace pelsor::platform {

class FileLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {}
  ~FileLock();
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

// Creates the file when needed (mode 0600) and takes the lock without waiting. Nothing when
// someone else holds it, also another opening in this process. The error is the OS error text.
[[nodiscard]] std::expected<std::optional<FileLock>, std::string> try_lock_file(const std::filesystem::path& path);

}  // namespace pelsor::platform
