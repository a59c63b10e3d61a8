#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/unique_fd.h"

namespace pelsor::platform {

struct FileLock::Native {
  UniqueFd fd;
};

FileLock::FileLock(std::unique_ptr<Native> native) : native_(std::move(native)) {}
FileLock::~FileLock() = default;
FileLock::FileLock(FileLock&& other) noexcept = default;
FileLock& FileLock::operator=(FileLock&& other) noexcept = default;

namespace {

std::expected<std::unique_ptr<FileLock::Native>, OsError> open_lock_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return std::unexpected(last_os_error());
  return std::make_unique<FileLock::Native>(std::move(fd));
}

}  // namespace

std::expected<std::optional<FileLock>, OsError> try_lock_file(const std::filesystem::path& path) {
  auto native = open_lock_file(path);
  if (!native) return std::unexpected(native.error());
  // flock belongs to the open file, so a second opening conflicts even inside one process.
  if (::flock((*native)->fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::optional<FileLock>();
    return std::unexpected(last_os_error());
  }
  return std::optional<FileLock>(FileLock(std::move(*native)));
}

std::expected<FileLock, OsError> lock_file(const std::filesystem::path& path) {
  auto native = open_lock_file(path);
  if (!native) return std::unexpected(native.error());
  if (retry_on_interrupt([&] { return ::flock((*native)->fd.get(), LOCK_EX); }) != 0)
    return std::unexpected(last_os_error());
  return FileLock(std::move(*native));
}

}  // namespace pelsor::platform
