#include "hosts/hosts_state.h"

#include <cerrno>

#include "store/text_file.h"

namespace pelsor {

void load_hosts(AppState& state) {
  const auto path = state.hosts_path();
  // Taken before the read: a write in between then only causes one more read later.
  state.hosts_identity = platform::file_identity(path);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) && !ec) {
    state.hosts = default_hosts_document();
    state.hosts_error.reset();
    return;
  }
  auto text = read_utf8_file(path);
  if (!text) {
    state.hosts.reset();
    state.hosts_error = "읽기 실패: " + text.error();
    return;
  }
  auto document = parse_hosts_text(*text);
  if (!document) {
    state.hosts.reset();
    state.hosts_error = document.error();
    return;
  }
  state.hosts = std::move(*document);
  state.hosts_error.reset();
}

void reload_hosts_if_changed(AppState& state) {
  if (platform::file_identity(state.hosts_path()) != state.hosts_identity) load_hosts(state);
}

std::expected<HostsChange, std::string> hosts_for_change(AppState& state) {
  auto lock = DataFolderLock::take(state.data_dir);
  if (!lock) return std::unexpected(lock.error());
  reload_hosts_if_changed(state);
  if (!state.hosts)
    return std::unexpected("hosts.toml 을 읽지 못해 저장하지 않습니다. " + state.hosts_error.value_or(""));
  return HostsChange{*state.hosts, std::move(*lock)};
}

std::expected<void, std::string> commit_hosts(AppState& state, HostsChange change) {
  const auto path = state.hosts_path();
  if (auto written = write_hosts_file(change.lock, path, change.document, !state.hosts_backup_done); !written)
    return std::unexpected(written.error());
  state.hosts_backup_done = true;
  state.hosts_identity = platform::file_identity(path);
  state.hosts = std::move(change.document);
  state.hosts_error.reset();
  if (state.after_hosts_commit) state.after_hosts_commit(state);
  return {};
}

}  // namespace pelsor
