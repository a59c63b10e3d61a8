#include "store/runtime_folder.h"

#include <cerrno>

#include "platform/session.h"
#include "store/data_dir.h"
#include "util/path.h"

namespace pelsor {

namespace fs = std::filesystem;

namespace {

fs::path own_folder() { return home_dir() / ".pelsor" / "run"; }

// True when the runtime folder is the /tmp fallback and someone else's entry already has its name.
bool fallback_taken() {
  if (platform::runtime_dir_from_session()) return false;
  std::error_code error;
  const fs::path fallback = platform::runtime_dir();
  return fs::exists(fs::symlink_status(fallback, error)) && !platform::owned_by_us(fallback);
}

}  // namespace

std::expected<fs::path, platform::OsError> prepare_socket_folder(const std::function<void(const std::string&)>& log) {
  if (!fallback_taken()) return platform::prepare_runtime_dir();
  if (log)
    log("실행 폴더가 다른 사용자의 것이라 쓰지 않는다: " + path_to_utf8(platform::runtime_dir()) + " → " +
        path_to_utf8(own_folder()));
  std::error_code error;
  fs::create_directories(own_folder().parent_path(), error);
  if (auto prepared = platform::prepare_private_folder(own_folder()); !prepared)
    return std::unexpected(prepared.error());
  return own_folder();
}

fs::path socket_folder() { return fallback_taken() ? own_folder() : platform::runtime_dir(); }

}  // namespace pelsor
