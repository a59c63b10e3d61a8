#include "platform/session.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/env.h"
#include "platform/posix/unique_fd.h"
#include "util/path.h"

namespace pelsor::platform {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> non_empty_env(const char* name) {
  auto value = env_var(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> account_name() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 4096);
  struct passwd entry{};
  struct passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
    buffer.resize(buffer.size() * 2);
  if (!found || !found->pw_name) return std::nullopt;
  return std::string(found->pw_name);
}

fs::path runtime_dir() {
  if (auto xdg = non_empty_env("XDG_RUNTIME_DIR")) return *xdg;
  return fs::path("/tmp") / path_from_utf8("pelsor-" + std::to_string(::getuid()));
}

bool runtime_dir_from_session() { return non_empty_env("XDG_RUNTIME_DIR").has_value(); }

std::expected<void, OsError> prepare_private_folder(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(last_os_error());
  const UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) return std::unexpected(os_error(errno == ELOOP ? ENOTDIR : errno));
  struct stat st{};
  if (::fstat(folder.get(), &st) != 0) return std::unexpected(last_os_error());
  if (st.st_uid != ::getuid()) return std::unexpected(os_error(EACCES));
  if ((st.st_mode & 077) != 0 && ::fchmod(folder.get(), 0700) != 0) return std::unexpected(last_os_error());
  return {};
}

std::expected<fs::path, OsError> prepare_runtime_dir() {
  if (auto xdg = non_empty_env("XDG_RUNTIME_DIR")) return path_from_utf8(*xdg);
  fs::path dir = runtime_dir();
  if (auto prepared = prepare_private_folder(dir); !prepared) return std::unexpected(prepared.error());
  return dir;
}

fs::path user_temp_dir() {
  if (auto xdg = non_empty_env("XDG_RUNTIME_DIR")) return *xdg;
  if (auto tmp = non_empty_env("TMPDIR")) return *tmp;
  return "/tmp";
}

bool file_locked_by_other(const fs::path& path) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file.valid()) return false;
  struct flock probe{};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 0;
  return ::fcntl(file.get(), F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

bool desk_guard_running() { return file_locked_by_other(runtime_dir() / "pelsor-deskguard.lock"); }

bool owned_by_us(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && st.st_uid == ::getuid();
}

bool owned_privately(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && st.st_uid == ::getuid() && (st.st_mode & 022) == 0;
}

}  // namespace pelsor::platform
