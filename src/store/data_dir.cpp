#include "store/data_dir.h"

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/system.h"
#include "store/data_lock.h"
#include "store/hosts_file.h"
#include "util/path.h"

namespace pelsor {

namespace fs = std::filesystem;

fs::path home_dir() {
  if (auto profile = platform::env_var("USERPROFILE")) return path_from_utf8(*profile);
  if (auto home = platform::env_var("HOME")) return path_from_utf8(*home);
  return fs::path(".");
}

fs::path local_app_dir() {
  if (auto local = platform::env_var("LOCALAPPDATA")) return path_from_utf8(*local) / "Pelsor";
  // Without the variable, Windows' own place for it in the home folder.
  if (platform::runs_on_windows()) return home_dir() / "AppData" / "Local" / "Pelsor";
  fs::path data_home;
  if (auto xdg = platform::env_var("XDG_DATA_HOME"); xdg && !xdg->empty())
    data_home = path_from_utf8(*xdg);
  else
    data_home = home_dir() / ".local" / "share";
  return data_home / "pelsor";
}

fs::path local_cache_dir() {
  if (auto xdg = platform::env_var("XDG_CACHE_HOME"); xdg && path_from_utf8(*xdg).is_absolute())
    return path_from_utf8(*xdg) / "pelsor";
  return home_dir() / ".cache" / "pelsor";
}

PreparedDataDir prepare_data_dir() {
  const fs::path home = home_dir();
  const fs::path current = home / ".pelsor";
  const fs::path legacy = home / ".pelsory";
  std::error_code ec;

  // A path exists when the file system reports it: a file, a folder, or a link whose target is there.
  if (fs::exists(current, ec)) return {current, {}};

  if (fs::exists(legacy, ec)) {
    fs::rename(legacy, current, ec);
    if (ec) return {legacy, {".pelsory 를 .pelsor 로 옮기지 못했다: " + platform::os_error(ec).text}};
    if (auto linked = platform::link_folder(legacy, current); !linked)
      return {current, {".pelsory 정션을 만들지 못했다: " + linked.error().text}};
    return {current, {}};
  }

  fs::create_directories(current, ec);
  if (ec) return {current, {".pelsor 폴더를 만들지 못했다: " + platform::os_error(ec).text}};
  // Under the lock, and only while still missing: a second program starting at the same moment
  // must not replace what the first has saved meanwhile.
  auto lock = DataFolderLock::take(current);
  if (!lock) return {current, {"기본 hosts.toml 을 만들지 못했다: " + lock.error()}};
  const fs::path hosts = current / "hosts.toml";
  if (fs::exists(hosts, ec)) return {current, {}};
  if (auto written = write_hosts_file(*lock, hosts, default_hosts_document(), true); !written)
    return {current, {"기본 hosts.toml 을 만들지 못했다: " + written.error()}};
  return {current, {}};
}

}  // namespace pelsor
