#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/fs.h"
#include "platform/posix/unique_fd.h"

namespace pelsor::platform {

std::expected<void, OsError> read_file_blocks(const std::filesystem::path& path, std::size_t block,
                                              const std::function<void(std::string_view)>& consume) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::unexpected(last_os_error());
  const std::unique_ptr<char[]> buffer(new char[block]);
  for (;;) {
    const ssize_t n = retry_on_interrupt([&] { return ::read(file.get(), buffer.get(), block); });
    if (n < 0) return std::unexpected(last_os_error());
    if (n == 0) return {};
    consume(std::string_view(buffer.get(), static_cast<size_t>(n)));
  }
}

bool append_to_file(const std::filesystem::path& path, std::string_view bytes) {
  const UniqueFd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!file.valid()) return false;
  const ssize_t written = retry_on_interrupt([&] { return ::write(file.get(), bytes.data(), bytes.size()); });
  return written == static_cast<ssize_t>(bytes.size());
}

}  // namespace pelsor::platform
