#include "platform/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "platform/posix/unique_fd.h"

namespace pelsor::platform {

namespace fs = std::filesystem;

std::optional<FileTime> file_mtime(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<FileTime>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

std::optional<FileIdentity> file_identity(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{
      .time = static_cast<FileTime>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
      .size = static_cast<std::uint64_t>(st.st_size),
      .device = static_cast<std::uint64_t>(st.st_dev),
      .id = static_cast<std::uint64_t>(st.st_ino),
  };
}

namespace {

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = retry_on_interrupt([&] { return ::write(fd, data.data(), data.size()); });
    if (n < 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string temp_name_for(const fs::path& target, TempName kind) {
  std::string name = "." + target.filename().string() + ".tmp";
  if (kind == TempName::fixed) return name;
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return name + std::to_string(rng() % 1'000'000'000);
}

}  // namespace

std::expected<std::string, OsError> read_file(const fs::path& path) {
  std::string out;
  auto read = read_file_blocks(path, 65536, [&](std::string_view block) { out.append(block); });
  if (!read) return std::unexpected(read.error());
  return out;
}

std::expected<void, OsError> replace_file(const fs::path& path, std::string_view content, TempName temp_name) {
  // Replace what a symbolic link points at, not the link itself.
  auto resolved = final_target(path);
  if (!resolved) return std::unexpected(resolved.error());
  const fs::path& target = *resolved;
  fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  fs::path temp = folder / temp_name_for(target, temp_name);
  // Only the lock holder writes the fixed name, so whatever is there is a dead writer's leftover.
  if (temp_name == TempName::fixed && ::unlink(temp.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(last_os_error());

  // Keep the permissions of the file being replaced; a new file gets the usual 0666 & ~umask.
  mode_t mode = 0666;
  struct stat st{};
  bool existed = ::stat(target.c_str(), &st) == 0;
  if (existed) mode = st.st_mode & 07777;

  UniqueFd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!file.valid()) return std::unexpected(last_os_error());
  if (existed) (void)::fchmod(file.get(), mode);
  int error = 0;
  if (!write_all(file.get(), content) || ::fsync(file.get()) != 0) error = errno;
  if (const int closed = file.close(); error == 0) error = closed;
  if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(os_error(error));
  }
  const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) (void)::fsync(dir.get());
  return {};
}

std::expected<void, OsError> link_folder(const fs::path& link, const fs::path& target) {
  if (::symlink(target.c_str(), link.c_str()) != 0) return std::unexpected(last_os_error());
  return {};
}

}  // namespace pelsor::platform
