#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/fs.h"

namespace pelsor::platform {

std::expected<void, OsError> read_file_blocks(const std::filesystem::path& path, std::size_t block,
                                                  const std::function<void(std::string_view)>& consume) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_os_error());
  const std::unique_ptr<char[]> buffer(new char[block]);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.get(), block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return std::unexpected(os_error(error));
    }
    if (n == 0) break;
    consume(std::string_view(buffer.get(), static_cast<size_t>(n)));
  }
  ::close(fd);
  return {};
}

bool append_to_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  ssize_t written;
  do {
    written = ::write(fd, bytes.data(), bytes.size());
  } while (written < 0 && errno == EINTR);
  ::close(fd);
  return written == static_cast<ssize_t>(bytes.size());
}

}  // namespace pelsor::platform
