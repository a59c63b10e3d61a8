#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs.h"

namespace pelsor::platform {

namespace {

std::expected<int, std::string> open_lock_file(const std::filesystem::path& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  return fd;
}

}  // namespace

FileLock::~FileLock() {
  if (handle_ != kNone) close(static_cast<int>(handle_));
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNone) close(static_cast<int>(handle_));
    handle_ = other.handle_;
    other.handle_ = kNone;
  }
  return *this;
}

std::expected<std::optional<FileLock>, std::string> try_lock_file(const std::filesystem::path& path) {
  auto fd = open_lock_file(path);
  if (!fd) return std::unexpected(fd.error());
  // flock belongs to the open file, so a second opening conflicts even inside one process.
  if (flock(*fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    close(*fd);
    if (error == EWOULDBLOCK) return std::optional<FileLock>();
    return std::unexpected(os_error_text(error));
  }
  return std::optional<FileLock>(FileLock(*fd));
}

std::expected<FileLock, std::string> lock_file(const std::filesystem::path& path) {
  auto fd = open_lock_file(path);
  if (!fd) return std::unexpected(fd.error());
  while (flock(*fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int error = errno;
    close(*fd);
    return std::unexpected(os_error_text(error));
  }
  return FileLock(*fd);
}

}  // namespace pelsor::platform
