#include "platform/file_lock.h"

#include "platform/win32/win.h"

namespace pelsor::platform {

struct FileLock::Native {
  Handle file;
};

FileLock::FileLock(std::unique_ptr<Native> native) : native_(std::move(native)) {}
FileLock::~FileLock() = default;
FileLock::FileLock(FileLock&& other) noexcept = default;
FileLock& FileLock::operator=(FileLock&& other) noexcept = default;

namespace {

// Others may open the file (and learn that it is locked); the lock, not the sharing mode, decides.
// A lock belongs to the handle, so a second opening in this process conflicts too.
std::expected<Handle, OsError> open_lock_file(const std::filesystem::path& path) {
  Handle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::unexpected(last_os_error());
  return file;
}

}  // namespace

std::expected<std::optional<FileLock>, OsError> try_lock_file(const std::filesystem::path& path) {
  auto file = open_lock_file(path);
  if (!file) return std::unexpected(file.error());
  OVERLAPPED whole{};
  if (!::LockFileEx(file->get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
    if (::GetLastError() == ERROR_LOCK_VIOLATION) return std::optional<FileLock>();
    return std::unexpected(last_os_error());
  }
  return std::optional<FileLock>(FileLock(std::make_unique<FileLock::Native>(std::move(*file))));
}

std::expected<FileLock, OsError> lock_file(const std::filesystem::path& path) {
  auto file = open_lock_file(path);
  if (!file) return std::unexpected(file.error());
  OVERLAPPED whole{};
  if (!::LockFileEx(file->get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole))
    return std::unexpected(last_os_error());
  return FileLock(std::make_unique<FileLock::Native>(std::move(*file)));
}

}  // namespace pelsor::platform
